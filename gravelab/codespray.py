"""Datagrams that prove no join code, from many source addresses, at a server hosting over the
internet: hellos (a game datagram and a hello section) and sealed datagrams under nonces that
the server never handed out, each from the next address of a range that exists only inside the
test's namespaces (router.SPRAY_SOURCES: a local route of the internet's namespace, where the
server's few answers end).

    python3 -m gravelab.codespray --to 192.168.7.2 --count 100000 --rate 5000
    python3 -m gravelab.codespray --to 192.168.7.2 --count 1000000 --rate 50000 --addresses 4096

Run it in the router's namespace (net.router.command): it writes whole IP packets (a raw
socket), so the source is any address of the range. With --addresses N the datagrams come from
N addresses in turn (a flood faster than a spray of one datagram an address could be made).
Bounded: at most --count datagrams, at most MAX_SECONDS; it prints "sending" as it starts to
send, then what it sent as JSON, and stops by itself.
"""

import argparse
import ipaddress
import json
import os
import socket
import struct
import sys
import time

from gravelab import wire
from gravelab.constants import GAME_PORT
from gravelab.router import ADDRESSES, SPRAY_SOURCES

MAX_SECONDS = 60
MAX_COUNT = 200000              # one address each: made before the first is sent
MAX_FLOOD = 6000000             # from --addresses in turn


def datagram(i):
    """The i-th datagram: a hello, or a sealed section under a nonce nobody was given."""
    game = wire.encode_client(100 + i % 300, 200, 0, 100)
    nonce = struct.pack(">QQ", i, 0x5350524159)
    if i % 2 == 0:
        return game + wire.I16.pack(wire.CODE) + bytes([wire.HELLO]) + nonce
    return (game + wire.I16.pack(wire.CODE) + bytes([wire.SEALED]) + nonce +
            struct.pack(">Q", 1) + bytes(wire.TAG_SIZE))


def packet(source, to, port, payload):
    udp = struct.pack(">HHHH", 40000 + int(source) % 20000, port, 8 + len(payload), 0) + payload
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64,
                       socket.IPPROTO_UDP, 0, source.packed, socket.inet_aton(to)) + udp


def spray(to, count, rate, port=GAME_PORT, addresses=None):
    if to not in ADDRESSES:
        raise ValueError("%s is not an address of the test's namespaces" % to)
    largest = MAX_FLOOD if addresses else MAX_COUNT
    if not (0 < count <= largest and 0 < rate and count / rate <= MAX_SECONDS):
        raise ValueError("count in (0, %d], at most %d s" % (largest, MAX_SECONDS))
    sources = ipaddress.ip_network(SPRAY_SOURCES)
    if min(count, addresses or count) > sources.num_addresses - 2:
        raise ValueError("more addresses than %s has" % SPRAY_SOURCES)
    # Made before the first is sent, so that the spray itself costs this busy machine little.
    made = min(count, 2 * addresses) if addresses else count
    packets = [packet(sources[i % (addresses or count) + 1], to, port, datagram(i))
               for i in range(made)]
    print("sending", flush=True)        # for whoever watches what the spray costs
    sent = errors = 0
    start = time.monotonic()
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
        while sent < count and time.monotonic() - start < MAX_SECONDS:
            due = min(count, int((time.monotonic() - start) * rate) + 1)
            while sent < due:
                try:
                    raw.sendto(packets[sent % made], (to, 0))
                except OSError:
                    errors += 1
                sent += 1
            time.sleep(0.005)
    return {"sent": sent, "errors": errors, "addresses": min(sent, addresses or sent),
            "seconds": round(time.monotonic() - start, 3)}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--to", required=True)
    p.add_argument("--count", type=int, default=100000)
    p.add_argument("--rate", type=float, default=5000.0)
    p.add_argument("--addresses", type=int, default=None,
                   help="send from this many addresses in turn (default: one each)")
    args = p.parse_args(argv)
    stats = spray(args.to, args.count, args.rate, addresses=args.addresses)
    print(json.dumps(stats), flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ValueError as e:
        print("codespray: %s" % e, file=sys.stderr)
        sys.exit(os.EX_USAGE)
