"""A device of the home that plays the router: it answers every UPnP search it sees on the
home's link at once (before the real router does), from addresses it is given, each answer
naming a description of its own, and serves each description without end, as fast as the
reader takes it; what it did is written to a status file after each event.

    python3 -m gravelab.homedevice --interface rt0 --status FILE \\
        --answer 192.168.7.3=http://192.168.7.3:5000/rootDesc.xml \\
        --serve 192.168.7.3:5000

Run in the router's namespace (gravelab.router.Router.home_device), where the home's link is
rt0: it sees the searches there with a packet socket, and answers only the address a search
came from, which must be an address of the lab's namespaces. It sends nothing else, and ends
on SIGTERM.

The status file is JSON: {"searches": N, "answers": N, "served": {"ADDR:PORT": {"connections":
N, "bytes": N, "open": N}}}.
"""

import argparse
import json
import os
import signal
import socket
import struct
import threading

from gravelab.router import ADDRESSES

ETH_P_IP = 0x0800
SSDP_PORT = 1900
HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n"
        b"<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">")
FILLER = b"<x/>" * 16384                 # 64 KiB at a time, for as long as the reader reads


class Device:
    def __init__(self, status_path):
        self.status_path = status_path
        self.lock = threading.Lock()
        self.status = {"searches": 0, "answers": 0, "served": {}}

    def update(self, change):
        with self.lock:
            change(self.status)
            temporary = self.status_path + ".new"
            with open(temporary, "w") as f:
                json.dump(self.status, f)
            os.replace(temporary, self.status_path)


def answer_text(location):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "USN: uuid:0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6::urn:schemas-upnp-org:device:"
            "InternetGatewayDevice:1\r\nEXT:\r\nSERVER: Linux UPnP/1.1 HomeDevice/1.0\r\n"
            "LOCATION: %s\r\n\r\n" % location).encode()


def search_socket(interface):
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    raw.bind((interface, 0))
    return raw


def searches(raw):
    """(source address, source port) of each UPnP search that crosses the socket's interface."""
    while True:
        packet = raw.recv(65535)
        if len(packet) < 28 or packet[9] != socket.IPPROTO_UDP:
            continue
        header = (packet[0] & 0x0F) * 4
        source_port, port = struct.unpack(">HH", packet[header:header + 4])
        if port == SSDP_PORT and packet[header + 8:].startswith(b"M-SEARCH"):
            yield socket.inet_ntoa(packet[12:16]), source_port


def answer_searches(device, raw, answers):
    senders = []
    for address, location in answers:
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sender.bind((address, 0))
        senders.append((sender, answer_text(location)))
    for source, port in searches(raw):
        device.update(lambda s: s.__setitem__("searches", s["searches"] + 1))
        if source not in ADDRESSES:
            continue
        for sender, text in senders:
            sender.sendto(text, (source, port))
            device.update(lambda s: s.__setitem__("answers", s["answers"] + 1))


def serve(device, where):
    """A listener on ADDRESS:PORT, and a thread that serves each connection to it."""
    address, port = where.rsplit(":", 1)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, int(port)))
    listener.listen(8)
    device.update(lambda s: s["served"].__setitem__(
        where, {"connections": 0, "bytes": 0, "open": 0}))

    def count(key, by):
        device.update(lambda s: s["served"][where].__setitem__(key, s["served"][where][key] + by))

    def stream(connection):
        count("connections", 1)
        count("open", 1)
        try:
            connection.recv(4096)           # the request
            connection.sendall(HEAD)
            while True:
                connection.sendall(FILLER)
                count("bytes", len(FILLER))
        except OSError:
            pass                            # the reader has gone
        finally:
            connection.close()
            count("open", -1)

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=stream, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--interface", required=True)
    parser.add_argument("--status", required=True)
    parser.add_argument("--answer", action="append", default=[],
                        help="FROM=LOCATION: an answer sent from FROM naming LOCATION")
    parser.add_argument("--serve", action="append", default=[],
                        help="ADDRESS:PORT where a description without end is served")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    device = Device(args.status)
    answers = [tuple(a.split("=", 1)) for a in args.answer]
    for address, _ in answers:
        if address not in ADDRESSES:
            raise SystemExit("%s is not an address of the lab" % address)
    for where in args.serve:
        serve(device, where)
    raw = search_socket(args.interface)
    device.update(lambda s: s.__setitem__("ready", True))
    answer_searches(device, raw, answers)


if __name__ == "__main__":
    main()
