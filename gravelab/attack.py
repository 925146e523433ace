"""A match over the internet that a third party attacks: the host started with --server
--internet at home behind the router, a friend on the internet with its code, what crosses the
router's outside link as the kernel stamped it, and a copier on the path.

    played = attack.InternetMatch(lab)       # the namespaces, both copies playing
    played.to_player(d), played.to_host(d)   # the match's datagrams on the outside link
    played.figures(start, end)               # rates and longest gaps each way
    spray = played.spray(100000, 6667)       # gravelab.codespray at the host, running
    played.flood(50000, 10, 4096)            # ... from 4096 addresses in turn, waited for:
                                             # the figures with the host's CPU a second
    copier = played.copier(seconds=20)       # copies each of the friend's datagrams to the
                                             # host at once from COPIER

The copier is also a command, run in the router's namespace, where it sees what comes in from
the internet (a packet socket on the router's outside end) and writes each of the friend's
datagrams again to the host, from COPIER, a spray source that exists only in the internet's
namespace (so the host's answers to it end there):

    python3 -m gravelab.attack --player 11.26.2.2 --to 192.168.7.2 --seconds 20

Bounded: it stops after --seconds (at most MAX_SECONDS) and prints what it copied as JSON.
"""

import argparse
import json
import os
import re
import socket
import struct
import subprocess
import sys
import time

from gravelab import router
from gravelab.constants import GAME_PORT, HOME, INTERNET_PLAYER, ROUTER_OUTSIDE
from gravelab.game import cpu_seconds
from gravelab.hosts import StampedObserver
from gravelab.observe import ETH_P_IP, parse_ip_udp
from gravelab.suite import check, until
from gravelab.traffic import longest_gap

COPIER = ("11.28.0.5", 40000)    # inside router.SPRAY_SOURCES
MAX_SECONDS = 120
PACKET_OUTGOING = 4
CODE_LINE = re.compile(r"--code ([2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4})\n")
REACHED = "Reached the server at"


class InternetMatch:
    """router.Internet with its spray sources, an observer on the router's outside end (in1),
    the host at home and the friend on the internet with the host's code, playing. start_friend
    False: the host only (friend() starts one later)."""

    def __init__(self, lab, start_friend=True):
        self.lab = lab
        self.net = router.Internet(lab)
        self.net.router.start_daemon(upnp=False, natpmp=True)
        self.net.spray_sources()
        self.outside = self.net.internet.call(lambda: StampedObserver("in1"))
        lab.observers.append(self.outside)
        self.server = self.net.start_game(self.net.home, "--server", "--internet")
        self.server.move(0, 0)
        until(lambda: CODE_LINE.search(self.server.stdout), 8, "the host's join line")
        self.code = CODE_LINE.search(self.server.stdout).group(1)
        self.client = None
        self.port = None
        if start_friend:
            self.friend()
            check(self.client.wait_output(REACHED, 8), "the friend did not reach the host: %s"
                  % self.client.describe())

    def friend(self):
        """The friend's copy started with the host's line (its window found)."""
        self.client = self.net.start_game(self.net.internet, "--join", "%s:%d" % (
            ROUTER_OUTSIDE, GAME_PORT), "--code", self.code)
        self.client.move(600, 0)
        return self.client

    def player_port(self, timeout=8):
        """The friend's port on the outside link, from the host's console."""
        found = until(lambda: re.search(r"A player joined from %s:(\d+)" % INTERNET_PLAYER,
                                        self.server.stdout), timeout, "the host taking the friend")
        self.port = int(found.group(1))
        return self.port

    def to_player(self, d):
        return (d.src, d.src_port, d.dst, d.dst_port) == (ROUTER_OUTSIDE, GAME_PORT,
                                                          INTERNET_PLAYER, self.port)

    def to_host(self, d):
        return (d.src, d.src_port, d.dst, d.dst_port) == (INTERNET_PLAYER, self.port,
                                                          ROUTER_OUTSIDE, GAME_PORT)

    def host_cpu(self):
        return sum(cpu_seconds(self.server.pid))

    def figures(self, start, end):
        """What the outside link saw of the match in [start, end]: datagrams a second each way
        and the longest gap each way."""
        seen = self.outside.since(0)
        out = {}
        for name, sent_by in (("host", self.to_player), ("player", self.to_host)):
            times = [d.time for d in seen if sent_by(d)]
            out[name + "_rate"] = sum(1 for t in times if start <= t <= end) / (end - start)
            out[name + "_gap"] = longest_gap(times, start, end)
        return out

    def spray(self, count, rate, addresses=None):
        """gravelab.codespray at the host from the router's namespace, once it sends."""
        argv = [sys.executable, "-m", "gravelab.codespray", "--to", HOME, "--count", str(count),
                "--rate", str(rate)]
        if addresses:
            argv += ["--addresses", str(addresses)]
        proc = self.lab.spawn(self.net.router.command(argv, cwd=self.lab.source),
                              stdout=subprocess.PIPE, text=True)
        check(proc.stdout.readline() == "sending\n", "the sprayer did not start")
        return proc

    def flood(self, rate, seconds, addresses):
        """The match under a spray at `rate` for `seconds` from `addresses` in turn: the
        figures of the outside link over it, the host's CPU a second, what was sent."""
        proc = self.spray(int(rate * seconds), rate, addresses)
        started, cpu = time.monotonic(), self.host_cpu()
        out, _ = proc.communicate(timeout=seconds + 60)
        ended, used = time.monotonic(), self.host_cpu() - cpu
        figures = self.figures(started, ended)
        figures["host_cpu"] = used / (ended - started)
        figures["sent"] = json.loads(out)
        return figures

    def copier(self, seconds):
        """The copier running in the router's namespace; it prints "copying" once it reads."""
        proc = self.lab.spawn(self.net.router.command(
            [sys.executable, "-m", "gravelab.attack", "--player", INTERNET_PLAYER, "--to", HOME,
             "--seconds", str(seconds)], cwd=self.lab.source), stdout=subprocess.PIPE, text=True)
        check(proc.stdout.readline() == "copying\n", "the copier did not start")
        return proc


def forget_flows():
    """Empties the connection tracking table of this network namespace (what conntrack -F
    does, over netlink), so that the next datagram of every flow is a new one to the NAT rules:
    as a home router that forgot its mappings."""
    NETLINK_NETFILTER, NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_DELETE = 12, 1, 2
    NLM_F_REQUEST, NLM_F_ACK, NLMSG_ERROR = 1, 4, 2
    message = struct.pack("=BBH", socket.AF_INET, 0, 0)            # nfgenmsg
    header = struct.pack("=IHHII", 16 + len(message), (NFNL_SUBSYS_CTNETLINK << 8) |
                         IPCTNL_MSG_CT_DELETE, NLM_F_REQUEST | NLM_F_ACK, 1, 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_NETFILTER) as sock:
        sock.settimeout(5)
        sock.send(header + message)
        reply = sock.recv(4096)
    kind = struct.unpack_from("=H", reply, 4)[0]
    error = struct.unpack_from("=i", reply, 16)[0] if kind == NLMSG_ERROR else 0
    if error not in (0, -2):                                        # -2: nothing to forget
        raise OSError(-error, "conntrack flush: %s" % os.strerror(-error))


def copy(player, to, seconds, interface="rt1", port=GAME_PORT):
    """Copies each datagram from `player` to the router's outside port, as it comes in on
    `interface`, to `to`:port from COPIER; returns what it did."""
    router._check_inside(to)
    router._check_inside(player)
    listen = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    listen.bind((interface, ETH_P_IP))
    listen.settimeout(0.2)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    source, source_port = COPIER
    copied = 0
    print("copying", flush=True)
    end = time.monotonic() + min(seconds, MAX_SECONDS)
    with listen, raw:
        while time.monotonic() < end:
            try:
                packet, address = listen.recvfrom(65535)
            except socket.timeout:
                continue
            if address[2] == PACKET_OUTGOING:
                continue
            d = parse_ip_udp(packet, 0)
            if d is None or d.src != player or d.dst_port != port:
                continue
            udp = struct.pack(">HHHH", source_port, port, 8 + len(d.data), 0) + d.data
            ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64,
                             socket.IPPROTO_UDP, 0, socket.inet_aton(source),
                             socket.inet_aton(to))
            raw.sendto(ip + udp, (to, 0))
            copied += 1
    return {"copied": copied}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--player", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--seconds", type=float, default=20.0)
    args = p.parse_args(argv)
    print(json.dumps(copy(args.player, args.to, args.seconds)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
