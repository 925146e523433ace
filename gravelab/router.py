"""A home behind a router, the internet beyond it, and a second home behind a second router, on
one machine: network namespaces made from inside the sandbox, joined by veth pairs, with
addresses that exist only in them.

    home (the sandbox's own namespace)  192.168.7.2, default route via the router
      |  hm0 / rt0
    router  192.168.7.1 inside, OUTSIDE outside; nftables NAT; miniupnpd when started
      |  rt1 / in1
    internet  INTERNET_PLAYER (also the second router's neighbour, 11.26.2.254)
      |  in2 / rs1
    router2  11.26.2.1 outside, 192.168.8.1 inside: plain masquerade, no daemon
      |  rs0 / hn0
    home2  192.168.8.2

    net = router.Internet(lab)
    daemon = net.router.start_daemon(upnp=True, natpmp=True)  # its own config and lease file
    net.enable_ipv6()                # global IPv6 for the home, a friend with IPv6 only
    net.router.start_daemon(ipv6=True)   # ... and the daemon opens pinholes (IGD 2)
    net.router.pinholes()            # [(address, port)] let in by its IPv6 firewall
    net.router.forwards()            # [(external port, address, port)] from its nat chain
    net.router.leases()              # [Lease] from its lease file
    net.router.outside_address("100.64.26.1")   # the outside address changed, daemon stopped
    game = net.start_game(net.internet, "--join", "11.26.1.1:4444")

The outside addresses are public-looking (11.26.0.0/16) because miniupnpd refuses private,
shared and documentation ranges there; they, like every address here, exist only inside these
namespaces, which have no way out to the machine's own network.

With enable_ipv6() the home also has a global IPv6 address (documentation prefix 2001:db8::/32,
accepted for pinholes inside namespaces) routed through the router, whose forward chain drops
what comes in unless a pinhole lets it; the internet routes it, and a friend's namespace beyond
it has IPv6 only:

    home  HOME6 --- router  HOME_ROUTER6 | ROUTER_OUTSIDE6 --- internet  INTERNET6
      --- friend6  FRIEND6 (no IPv4 at all)
"""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass

from gravelab.constants import (HOME, HOME2, HOME_ROUTER, HOME2_ROUTER, INTERNET_PLAYER,
                                ROUTER_OUTSIDE, ROUTER2_OUTSIDE, INTERNET_TO_ROUTER2)
from gravelab.game import Game
from gravelab.constants import GAME_PORT, SHARED_OUTSIDE
from gravelab.hosts import Host, _run
from gravelab.peer import HostPeer
from gravelab.sandbox import in_private_netns
from gravelab.suite import until

PREFIX = "/24"
PREFIX6 = "/64"
HOME6 = "2001:db8:7::2"
HOME_ROUTER6 = "2001:db8:7::1"
ROUTER_OUTSIDE6 = "2001:db8:ff::1"
INTERNET6 = "2001:db8:ff::2"
FRIEND_ROUTER6 = "2001:db8:66::1"      # the internet's side towards the friend
FRIEND6 = "2001:db8:66::2"
# Source addresses of a spray (gravelab.codespray): a local route of the internet's namespace,
# so they exist there alone and whatever is sent to them ends there.
SPRAY_SOURCES = "11.28.0.0/15"
# Another computer of the home (an address of the router's namespace on the home's link, made
# by Router.home_device).
HOME_DEVICE = "192.168.7.3"
# Every address of these namespaces; the peers here send to no other.
ADDRESSES = (HOME, HOME2, HOME_ROUTER, HOME2_ROUTER, INTERNET_PLAYER, ROUTER_OUTSIDE,
             ROUTER2_OUTSIDE, INTERNET_TO_ROUTER2, SHARED_OUTSIDE, HOME6, HOME_ROUTER6,
             ROUTER_OUTSIDE6, INTERNET6, FRIEND_ROUTER6, FRIEND6, HOME_DEVICE)


def _check_inside(address):
    if address not in ADDRESSES:
        raise ValueError("%s is not an address of the test's namespaces" % address)


class NetPeer(HostPeer):
    """A UDP socket of ours on one of these hosts, bound to its address and a port (0: any):
    records what it receives, and sends only to addresses of these namespaces."""

    def __init__(self, host, port=0):
        super().__init__(host, host.address, port, _check_inside)


def forge(host, source_port, payload, to, port=GAME_PORT):
    """A UDP datagram sent from host with any source port (a raw socket: the port may be
    another program's), to an address of these namespaces. The UDP checksum is left out, as
    IPv4 allows."""
    _check_inside(to)
    header = struct.pack(">HHHH", source_port, port, 8 + len(payload), 0)

    def send():
        with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP) as raw:
            raw.sendto(header + payload, (to, 0))

    host.call(send)


def forge_from(host, source, source_port, payload, to, port):
    """A UDP datagram sent from host to an address of these namespaces that says it comes from
    source:source_port, another address of these namespaces (a raw socket that writes the IP
    header too; what a forger on the path sends). The kernel fills in the IP checksum; the UDP
    checksum is left out, as IPv4 allows."""
    _check_inside(to)
    _check_inside(source)
    udp = struct.pack(">HHHH", source_port, port, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64,
                     socket.IPPROTO_UDP, 0, socket.inet_aton(source), socket.inet_aton(to))

    def send():
        with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
            raw.sendto(ip + udp, (to, 0))

    host.call(send)


@dataclass
class Lease:
    """A line of miniupnpd's lease file: UDP:EXTPORT:ADDR:PORT:EXPIRY:DESC."""
    protocol: str
    external_port: int
    address: str
    port: int
    expiry: int                 # Unix seconds; 0: no end
    description: str


def _nft_skeleton(inside, outside, masquerade_only=False):
    """The chains miniupnpd fills (or, for a plain router, only the masquerade)."""
    if masquerade_only:
        return ("table inet nat {\n"
                " chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
                '  oifname "%s" masquerade\n }\n}\n' % outside)
    return ("table inet filter {\n"
            " chain forward { type filter hook forward priority 0; policy drop;\n"
            "  ct state established,related accept\n"
            '  iifname "%s" accept\n'
            "  jump miniupnpd\n }\n"
            " chain miniupnpd { }\n"
            "}\n"
            "table inet nat {\n"
            " chain prerouting { type nat hook prerouting priority -100; policy accept;\n"
            "  jump prerouting_miniupnpd\n }\n"
            " chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
            "  jump postrouting_miniupnpd\n"
            '  oifname "%s" ip saddr 192.168.7.0/24 masquerade\n }\n'
            " chain prerouting_miniupnpd { }\n"
            " chain postrouting_miniupnpd { }\n"
            "}\n" % (inside, outside))


class Router(Host):
    """The home's router: nftables NAT with miniupnpd's chains, and its daemon when started."""

    def __init__(self, net, pid):
        super().__init__("router", HOME_ROUTER, pid)
        self.net = net
        self.daemon = None
        self.outside = ROUTER_OUTSIDE
        self.folder = tempfile.mkdtemp(prefix="gravelab-router-")
        self.lease_file = os.path.join(self.folder, "leases")

    def start_daemon(self, upnp=True, natpmp=True, secure=True, ipv6=False):
        """miniupnpd on the home side, answering UPnP IGD and/or NAT-PMP, with a fresh lease
        file; returns once it answers (its HTTP port, or its NAT-PMP port, is bound). With
        ipv6, it is an IGD 2 that also opens pinholes in the router's IPv6 firewall."""
        self.stop_daemon()
        self.run("nft", "flush", "chain", "inet", "nat", "prerouting_miniupnpd")
        self.run("nft", "flush", "chain", "inet", "nat", "postrouting_miniupnpd")
        self.run("nft", "flush", "chain", "inet", "filter", "miniupnpd")
        open(self.lease_file, "w").close()
        config = os.path.join(self.folder, "miniupnpd.conf")
        yes = {True: "yes", False: "no"}
        with open(config, "w") as f:
            f.write("\n".join([
                "ext_ifname=rt1", "listening_ip=rt0", "http_port=0"]
                + (["ipv6_disable=no", "ext_ifname6=rt1"] if ipv6 else []) + [
                "enable_upnp=%s" % yes[upnp], "enable_natpmp=%s" % yes[natpmp],
                "secure_mode=%s" % yes[secure], "system_uptime=no",
                "uuid=3c8b2a1e-0d26-4c1a-9f3e-6a7b8c9d0e26",
                "lease_file=%s" % self.lease_file,
                "upnp_table_name=filter", "upnp_nat_table_name=nat",
                "upnp_forward_chain=miniupnpd", "upnp_nat_chain=prerouting_miniupnpd",
                "upnp_nat_postrouting_chain=postrouting_miniupnpd",
                "allow 1024-65535 192.168.7.0/24 1024-65535",
                "deny 0-65535 0.0.0.0/0 0-65535", ""]))
        self.log = open(os.path.join(self.folder, "miniupnpd.log"), "w")
        self.daemon = self.net.lab.spawn(
            self.command(["/usr/sbin/miniupnpd", "-f", config, "-d",
                          "-P", os.path.join(self.folder, "miniupnpd.pid")]),
            stdout=self.log, stderr=subprocess.STDOUT)
        said = (["HTTP listening on port"] if upnp else []) + \
            (["Listening for NAT-PMP/PCP traffic"] if natpmp else [])

        def ready():
            if self.daemon.poll() is not None:
                raise RuntimeError("miniupnpd exited: %s" % self.daemon_log())
            log = self.daemon_log()
            return all(line in log for line in said)

        until(ready, 10, "miniupnpd listens")
        return self.daemon

    def stop_daemon(self):
        if self.daemon is not None and self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(3)
            except subprocess.TimeoutExpired:
                self.daemon.kill()      # its chains are flushed when it starts again
                self.daemon.wait()
        self.daemon = None

    def home_device(self, answers, serve=()):
        """Another device of the home that plays the router (gravelab.homedevice): it answers
        each UPnP search at once from each (address, location) of answers, and serves a
        description without end at each "ADDRESS:PORT" of serve. It stands on HOME_DEVICE, an
        address the router's namespace takes on the home's link; the router's own address can
        answer and serve too. Returns a HomeDevice once it listens."""
        if HOME_DEVICE not in self.run("ip", "-4", "addr", "show", "dev", "rt0"):
            self.run("ip", "addr", "add", HOME_DEVICE + PREFIX, "dev", "rt0")
        status = os.path.join(self.folder, "home-device-%d.json" % len(os.listdir(self.folder)))
        argv = [sys.executable, "-m", "gravelab.homedevice", "--interface", "rt0",
                "--status", status]
        for address, location in answers:
            _check_inside(address)
            argv += ["--answer", "%s=%s" % (address, location)]
        for where in serve:
            _check_inside(where.rsplit(":", 1)[0])
            argv += ["--serve", where]
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        device = HomeDevice(self.net.lab.spawn(self.command(argv, cwd=package_root),
                                               cwd=package_root), status)
        until(lambda: device.status().get("ready"), 10, "the home device listens")
        return device

    def daemon_log(self):
        path = os.path.join(self.folder, "miniupnpd.log")
        with open(path) as f:
            return f.read()

    def outside_address(self, address):
        """Gives the outside interface another address (the daemon, if any, is stopped
        first: it reads the address when it starts)."""
        self.stop_daemon()
        self.run("ip", "-4", "addr", "flush", "dev", "rt1")  # its IPv6 address stays
        self.run("ip", "addr", "add", address + PREFIX, "dev", "rt1")
        self.outside = address

    def forwards(self):
        """[(external port, address, port)]: the UDP forwards in the router's nat chain
        (protocol 17 at byte 9 of the IP header)."""
        text = self.run("nft", "list", "chain", "inet", "nat", "prerouting_miniupnpd")
        return [(int(m.group(1)), m.group(2), int(m.group(3))) for m in re.finditer(
            r"@nh,72,8 0x11 th dport (\d+) dnat ip to ([\d.]+):(\d+)", text)]

    def pinholes(self):
        """[(address, port)]: the UDP pinholes in the router's IPv6 firewall (its filter
        chain writes the destination as one hex number at bit 192 of the IPv6 header, and
        the next header, 17, at bit 48)."""
        text = self.run("nft", "list", "chain", "inet", "filter", "miniupnpd")
        holes = []
        for m in re.finditer(r"th dport (\d+) @nh,192,128 (0x[0-9a-f]+) @nh,48,8 0x11 accept",
                             text):
            packed = int(m.group(2), 16).to_bytes(16, "big")
            holes.append((socket.inet_ntop(socket.AF_INET6, packed), int(m.group(1))))
        return holes

    def leases(self):
        leases = []
        with open(self.lease_file) as f:
            for line in f:
                parts = line.rstrip("\n").split(":", 5)
                if len(parts) == 6:
                    leases.append(Lease(parts[0], int(parts[1]), parts[2], int(parts[3]),
                                        int(parts[4]), parts[5]))
        return leases


class HomeDevice:
    """A running gravelab.homedevice: what it did so far, and its end."""

    def __init__(self, process, status_path):
        self.process = process
        self.status_path = status_path

    def status(self):
        if self.process.poll() is not None:
            raise RuntimeError("the home device exited with status %s" % self.process.returncode)
        try:
            with open(self.status_path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def served(self, where):
        return self.status()["served"][where]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class Internet:
    """The namespaces above, built from inside the sandbox, with the home's default route via
    the router. Everything goes with the lab's teardown."""

    def __init__(self, lab):
        if not in_private_netns():
            raise RuntimeError("refusing to build routers in the machine's own network "
                               "namespace: run inside the sandbox")
        self.lab = lab
        self.home = Host("home", HOME)
        self.router = Router(self, self._namespace())
        self.internet = Host("internet", INTERNET_PLAYER, self._namespace())
        self.router2 = Host("router2", HOME2_ROUTER, self._namespace())
        self.home2 = Host("home2", HOME2, self._namespace())

        self._pair(self.home, "hm0", HOME, self.router, "rt0", HOME_ROUTER)
        self._pair(self.router, "rt1", ROUTER_OUTSIDE, self.internet, "in1", INTERNET_PLAYER)
        self._pair(self.router2, "rs1", ROUTER2_OUTSIDE, self.internet, "in2",
                   INTERNET_TO_ROUTER2)
        self._pair(self.home2, "hn0", HOME2, self.router2, "rs0", HOME2_ROUTER)
        self.home.run("ip", "route", "add", "default", "via", HOME_ROUTER)
        self.home2.run("ip", "route", "add", "default", "via", HOME2_ROUTER)
        self.router.run("ip", "route", "add", "default", "via", INTERNET_PLAYER)
        self.router2.run("ip", "route", "add", "default", "via", INTERNET_TO_ROUTER2)
        for router in (self.router, self.router2):
            router.run("sysctl", "-qw", "net.ipv4.ip_forward=1")
        self.internet.run("sysctl", "-qw", "net.ipv4.ip_forward=1")
        self._nft(self.router, _nft_skeleton("rt0", "rt1"))
        self._nft(self.router2, _nft_skeleton("rs0", "rs1", masquerade_only=True))

    def _namespace(self):
        holder = self.lab.spawn(["unshare", "-n", "--", "sleep", "36000"])
        own = os.readlink("/proc/self/ns/net")

        def made():
            try:
                return os.readlink("/proc/%d/ns/net" % holder.pid) != own
            except OSError:
                return holder.poll() is not None

        until(made, 10, "unshare -n makes a namespace")
        if holder.poll() is not None:
            raise RuntimeError("unshare -n made no namespace")
        _run(["nsenter", "-t", str(holder.pid), "-n", "--", "ip", "link", "set", "lo", "up"])
        return holder.pid

    @staticmethod
    def _pair(a, a_name, a_address, b, b_name, b_address):
        """A veth pair from a (a_name) to b (b_name), each end with its address and up."""
        _run(["ip", "link", "add", a_name, "type", "veth", "peer", "name", b_name, "netns",
              str(b.pid)])
        if a.pid is not None:
            _run(["ip", "link", "set", a_name, "netns", str(a.pid)])
        for host, name, address in ((a, a_name, a_address), (b, b_name, b_address)):
            if address is not None:
                host.run("ip", "addr", "add", address + PREFIX, "dev", name)
            host.run("ip", "link", "set", name, "up")

    @staticmethod
    def _nft(host, ruleset):
        with tempfile.NamedTemporaryFile("w", suffix=".nft") as f:
            f.write(ruleset)
            f.flush()
            host.run("nft", "-f", f.name)

    def enable_ipv6(self):
        """IPv6 as above: the home and the router's inside on HOME6's /64, the router's
        outside and the internet on another, a friend with IPv6 only beyond the internet;
        every address without duplicate detection (nothing else is on these links), routes
        both ways, and forwarding in the router and the internet."""
        self.friend6 = Host("friend6", FRIEND6, self._namespace())
        self._pair(self.internet, "in6", None, self.friend6, "fr0", None)
        for host, name, address in ((self.home, "hm0", HOME6), (self.router, "rt0", HOME_ROUTER6),
                                    (self.router, "rt1", ROUTER_OUTSIDE6),
                                    (self.internet, "in1", INTERNET6),
                                    (self.internet, "in6", FRIEND_ROUTER6),
                                    (self.friend6, "fr0", FRIEND6)):
            host.run("ip", "-6", "addr", "add", address + PREFIX6, "dev", name, "nodad")
        self.home.run("ip", "-6", "route", "add", "default", "via", HOME_ROUTER6)
        self.router.run("ip", "-6", "route", "add", "default", "via", INTERNET6)
        self.internet.run("ip", "-6", "route", "add", HOME6 + PREFIX6, "via", ROUTER_OUTSIDE6)
        self.friend6.run("ip", "-6", "route", "add", "default", "via", FRIEND_ROUTER6)
        for host in (self.router, self.internet):
            host.run("sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")

    def spray_sources(self):
        """Makes SPRAY_SOURCES addresses of the internet's namespace, and lets the router pass
        datagrams from and to them without keeping a connection for each (no NAT applies to
        them; the spray is sent from the router's namespace straight to the home)."""
        self.internet.run("ip", "route", "add", "local", SPRAY_SOURCES, "dev", "lo")
        self._nft(self.router, "table ip gravelab_spray {\n"
                  " chain out { type filter hook output priority -300;\n"
                  "  ip saddr %s notrack\n }\n"
                  " chain pre { type filter hook prerouting priority -300;\n"
                  "  ip daddr %s notrack\n }\n"
                  "}\n" % (SPRAY_SOURCES, SPRAY_SOURCES))

    def start_game(self, host, *args, find_window=True, env=None):
        """A copy of the game on host (any of the namespaces), with the command line args (and
        env, the environment, if not this one); its stdin stays open for the final Enter."""
        game = Game(self.lab, None, argv=host.command([self.lab.game_binary] + list(args),
                                                      cwd=self.lab.source),
                    cwd=self.lab.source, env=env, close_stdin=False, find_window=False)
        game.role = "s" if "--server" in args else "c"
        game.host = host
        if find_window:
            game.find_window()
        return game
