"""Two machines on one: host A is the test's own network namespace, host B a second one made
from inside it, the two joined by a veth pair (glk0 in A, glk1 in B) whose addresses exist
only in these two namespaces. One Xvfb, started in A, serves both: B shares the sandbox's mount
namespace, so a program in B reaches it through the socket file in the sandbox's private
/tmp/.X11-unix.

    link = hosts.Link(lab)                   # inside the sandbox: B made, the link up
    server = link.start_game(link.a, "s", "--server")
    client = link.start_game(link.b, "c", "--join", HOST_A)
    link.sent                                # every datagram on the link, seen once
    rogue = link.peer(link.b, THIRD_HOST)    # a socket of a third machine on the link
    with link.impair(delay_ms=50, jitter_ms=10, loss_pct=2): ...

Nothing here sends to an address outside LINK_ADDRESSES: the peers refuse to, and so does
the flood of a third machine, gravelab.spray run on host B (spray --to HOST_A --from
THIRD_HOST --dead-share 0.5).
"""

import ctypes
import os
import socket
import struct
import subprocess
import threading
import time
from dataclasses import dataclass

from gravelab import impair
from gravelab.constants import (CLIENT_AT, GAME_PORT, HOST_A, HOST_B, LINK_ADDRESSES,
                                LINK_INTERFACES, LINK_PREFIX, SERVER_AT, THIRD_HOST)
from gravelab.observe import ETH_P_IP, Arrivals, Observer, parse_ip_udp
from gravelab.suite import check
from gravelab.game import Game
from gravelab.match import Match
from gravelab.peer import HostPeer
from gravelab.sandbox import in_private_netns
from gravelab.suite import until

LINK_A, LINK_B = LINK_INTERFACES
_CLONE_NEWNET = 0x40000000
SO_TIMESTAMPNS = 35
ETH_P_ALL = 0x0003                  # outgoing packets reach only the sockets of every protocol


def check_on_link(address):
    if address not in LINK_ADDRESSES:
        raise ValueError("refusing to send to %s: not an address of the test's own link %s"
                         % (address, LINK_ADDRESSES))


def _run(argv, timeout=30):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), result.stderr.strip()))
    return result.stdout


@dataclass
class Host:
    """One machine: its address, and the pid of a process that holds its namespace (None for
    host A, the test's own)."""
    name: str
    address: str
    pid: int = None

    def command(self, argv, cwd=None):
        """argv as run on this host (from cwd, by default the current folder)."""
        if self.pid is None:
            return list(argv)
        return ["nsenter", "-t", str(self.pid), "-n", "--wd=" + (cwd or os.getcwd()),
                "--"] + list(argv)

    def run(self, *argv):
        return _run(self.command(argv))

    def call(self, fn):
        """fn() run in this host's namespace (in a thread of its own for host B), for sockets
        and netlink: whatever fn makes there stays there. Processes are started with
        command() instead."""
        if self.pid is None:
            return fn()
        out = {}

        def enter_and_call():
            try:
                libc = ctypes.CDLL(None, use_errno=True)
                fd = os.open("/proc/%d/ns/net" % self.pid, os.O_RDONLY)
                try:
                    if libc.setns(fd, _CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns into host %s" % self.name)
                finally:
                    os.close(fd)
                out["value"] = fn()
            except BaseException as e:          # handed to the caller's thread
                out["error"] = e

        thread = threading.Thread(target=enter_and_call)
        thread.start()
        thread.join()
        if "error" in out:
            raise out["error"]
        return out["value"]


class LinkObserver(Observer):
    """Every UDP datagram that crosses the link, once, when it crosses (a raw packet socket on
    glk0: an impairment on either host's input acts after it)."""

    def __init__(self, interface=LINK_A):
        super().__init__(None, interface, ETH_P_ALL, 8 << 20)

    def _keeps(self, address):
        return address[1] == ETH_P_IP


class StampedObserver(LinkObserver):
    """A LinkObserver whose datagrams carry the time the kernel took them in (on the monotonic
    clock), not the time this busy test read them: counts per second that hold however late
    the test gets to them."""

    def __init__(self, interface):
        super().__init__(interface=interface)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    def _loop(self):
        while not self._stop.is_set():
            try:
                packet, ancillary, _, address = self.sock.recvmsg(65535, 64)
            except socket.timeout:
                continue
            except OSError:
                return
            if not self._keeps(address):
                continue
            when = time.monotonic()
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", data[:16])
                    when = seconds + nanoseconds / 1e9 - (time.time() - time.monotonic())
            d = parse_ip_udp(packet, when)
            if d is not None:
                self.add(d)


class LinkPeer(HostPeer):
    """A UDP socket of ours on one host of the link, bound to one of its addresses: records
    what it receives and sends only to addresses of the link."""

    def __init__(self, host, address, port=0):
        super().__init__(host, address, port, check_on_link)


class Link:
    """Host B made from inside the sandbox's namespace (host A), the veth pair between them
    with the link's addresses, and an observer on it. Everything goes with the lab's
    teardown (the holder of B is one of its children)."""

    def __init__(self, lab, observe=True):
        if not in_private_netns():
            raise RuntimeError("refusing to build a link in the machine's own network "
                               "namespace: run inside the sandbox")
        self.lab = lab
        self.a = Host("A", HOST_A)
        holder = lab.spawn(["unshare", "-n", "--", "sleep", "36000"])
        own = os.readlink("/proc/self/ns/net")

        def made():
            try:
                return os.readlink("/proc/%d/ns/net" % holder.pid) != own
            except OSError:
                return holder.poll() is not None

        until(made, 10, "unshare -n makes a namespace for host B")
        if holder.poll() is not None:
            raise RuntimeError("unshare -n made no namespace for host B")
        self.b = Host("B", HOST_B, holder.pid)
        token = "%d-%d" % (os.getpid(), time.monotonic_ns())
        _run(["xprop", "-root", "-f", "_GRAVELAB_LINK", "8s", "-set", "_GRAVELAB_LINK", token])
        if token not in self.b.run("xprop", "-root", "_GRAVELAB_LINK"):
            raise RuntimeError("host B does not reach this test's X server")
        prefix = "/%d" % LINK_PREFIX
        _run(["ip", "link", "add", LINK_A, "type", "veth", "peer", "name", LINK_B, "netns",
              str(holder.pid)])
        _run(["ip", "addr", "add", HOST_A + prefix, "dev", LINK_A])
        _run(["ip", "link", "set", LINK_A, "up"])
        for address in (HOST_B, THIRD_HOST):
            self.b.run("ip", "addr", "add", address + prefix, "dev", LINK_B)
        self.b.run("ip", "link", "set", LINK_B, "up")
        self.b.run("ip", "link", "set", "lo", "up")
        self.sent = LinkObserver() if observe else None
        if self.sent is not None:
            lab.observers.append(self.sent)
        self.b_arrivals = None

    def start_game(self, host, role, *args, find_window=True, env=None):
        """A copy of the game on host, with the command line args; role ("s" or "c") only
        names it: nothing is typed into its console (stdin stays open for the final Enter)."""
        game = Game(self.lab, None, argv=host.command([self.lab.game_binary] + list(args),
                                                      cwd=self.lab.source),
                    cwd=self.lab.source, env=env)
        game.role = role
        game.host = host
        if find_window:
            game.find_window()
        return game

    def peer(self, host, address, port=0):
        peer = LinkPeer(host, address, port)
        self.lab.peers.append(peer)
        return peer

    def impair(self, delay_ms, jitter_ms=0.0, loss_pct=0.0, seed=1):
        """Delay with a uniform jitter, and loss, on the link both ways: impair.apply on both
        hosts."""
        return impair.apply(impair.Condition("link", loss_pct, 0, delay_ms, jitter_ms),
                            self.lab.build, hosts=(self.a, self.b), seed=seed)

    def arrivals(self, host):
        """Datagrams of port 4444 as they are delivered on host (after any impairment), from
        an nftables log rule in that host's namespace."""
        arrivals = host.call(Arrivals)
        if host.pid is None:
            self.lab.observers.append(arrivals)
        else:
            # Its rule lives in B's namespace, so it is taken away from there.
            stop = arrivals.stop
            arrivals.stop = lambda: host.call(stop)
            self.lab.observers.insert(0, arrivals)
        return arrivals

    def spawn_on(self, host, argv, **kwargs):
        return self.lab.spawn(host.command(argv), **kwargs)


class LinkMatch(Match):
    """A match.Match across the link: a server on host A and a client on host B that joins
    it, started one at a time (start_server, start_client, wait_talking), with the link
    watched; the datagrams are told apart by their addresses too."""

    def __init__(self, link):
        self.link = link
        super().__init__(link.lab, arrivals=False, sent=link.sent)

    def start_server(self, *args):
        self.server = self.link.start_game(self.link.a, "s", "--server", *args)
        self.place(self.server, SERVER_AT)
        return self.server

    def start_client(self, to=HOST_A, *args):
        """A client joining to; the match follows it from then on (client_port, feeds)."""
        self.client = self.link.start_game(self.link.b, "c", "--join", to, *args)
        self.client_window_at = time.monotonic()
        self.place(self.client, CLIENT_AT)
        self.client_port = None
        return self.client

    @staticmethod
    def place(game, at):
        """Moves the window to at once it has drawn its first frame: a copy puts its window in
        a place of its own while it sets up, which on a busy machine can come after a move made
        as soon as the window exists."""
        game.move(*at)
        check(game.wait_drawn(), "the %s's window never drew a frame" % game.name)
        game.move(*at)

    def wait_talking(self, timeout=10):
        """Waits until the client has sent to the server and the server to it, after the
        client's window appeared; returns whether they did."""
        deadline = time.monotonic() + timeout
        first = self.sent.wait_for(
            lambda p: (p.time >= self.client_window_at - 1 and p.src == HOST_B
                       and p.dst == HOST_A and p.dst_port == GAME_PORT), 0, timeout)
        if first is None:
            return False
        self.client_port = first.src_port
        return self.sent.wait_for(self.is_server_send, 0,
                                  max(0.0, deadline - time.monotonic())) is not None

    def is_client_send(self, p):
        return (p.src == HOST_B and p.src_port == self.client_port and p.dst == HOST_A
                and p.dst_port == GAME_PORT)

    def is_server_send(self, p):
        return (p.src == HOST_A and p.src_port == GAME_PORT and p.dst == HOST_B
                and p.dst_port == self.client_port)
