"""Helpers for the tests that play whole matches of the real game under network trouble.

Builds on gamelab (sandbox, games, peers, wire format) and drills (reports), which it only
imports. What it adds:

  - run(main, arguments): gamelab.sandboxed with options of the test's own (--seconds ...);
  - WireTap: every datagram of port 4444 as it is sent (a raw packet socket on lo, which sees
    a datagram before any impairment drops or delays it), with the IP identification, so
    that a copy made by the impairment can be told from a datagram sent twice;
  - Arrivals: every datagram of port 4444 as it is delivered (an nftables log rule on the
    input hook after the impairment's rules, read over NFLOG netlink): what the receiving
    copy gets, and when;
  - Match: a server and a client started as a player does (server first), windows apart;
  - Driver: moves the pointer between the two windows, holding keys and the left button, so
    that both soldiers walk and fire while they stay on screen and out of each other's line
    of fire;
  - checks on what crossed the loopback: finite numbers, gaps between arrivals, clock
    requests and replies, and the resident memory of a process.

Python standard library only; run with /usr/bin/python3.
"""

import argparse
import collections
import math
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import drills  # noqa: E402
import gamelab  # noqa: E402
import impair  # noqa: E402
from gamelab import check  # noqa: E402

PORT = gamelab.GAME_PORT
MAX_SECONDS = 3600.0


# ---------------------------------------------------------------------------------------------
# Running a test with options of its own


def run(main, add_arguments=None, description=None):
    """gamelab.sandboxed(main) for a script with options besides --build and --source.

    main(lab, args) gets the parsed options. Outside the namespace the whole command line is
    handed on; inside, gamelab sees only --build and --source.
    """
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", help="build folder (default: build)")
    parser.add_argument("--source", help="source folder (default: the checkout)")
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args()
    outer = os.environ.get("GAMELAB_OUTER_NETNS")
    if outer is not None and outer != os.readlink("/proc/self/ns/net"):
        kept = [sys.argv[0]]
        for name in ("build", "source"):
            if getattr(args, name):
                kept += ["--" + name, getattr(args, name)]
        sys.argv = kept
    gamelab.sandboxed(lambda lab: main(lab, args))


def seconds_option(parser, default, help_text="length of the run in seconds"):
    def bounded(text):
        value = float(text)
        if not 1 <= value <= MAX_SECONDS:
            raise argparse.ArgumentTypeError("between 1 and %d" % MAX_SECONDS)
        return value
    parser.add_argument("--seconds", type=bounded, default=default, help=help_text)


# ---------------------------------------------------------------------------------------------
# What crosses the loopback: sent (WireTap) and delivered (Arrivals)


Packet = collections.namedtuple("Packet", "time src_port dst_port ip_id data")


def _parse_ip_udp(packet):
    """(src_port, dst_port, ip_id, payload) of an IPv4 UDP packet, or None."""
    if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != socket.IPPROTO_UDP:
        return None
    ihl = (packet[0] & 0x0F) * 4
    ip_id = struct.unpack_from(">H", packet, 4)[0]
    src_port, dst_port, length = struct.unpack_from(">HHH", packet, ihl)
    return src_port, dst_port, ip_id, bytes(packet[ihl + 8:ihl + length])


class _Log:
    """A thread that appends Packets to a list; mark()/since() as gamelab's logs."""

    def __init__(self):
        self.log = []
        self.overruns = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _add(self, packet):
        parsed = _parse_ip_udp(packet)
        if parsed and PORT in parsed[:2]:
            with self._lock:
                self.log.append(Packet(time.monotonic(), *parsed))

    def mark(self):
        with self._lock:
            return len(self.log)

    def since(self, index=0):
        with self._lock:
            return list(self.log[index:])

    def latest(self, accept):
        """The newest packet for which accept(packet) holds, or None."""
        with self._lock:
            for p in reversed(self.log):
                if accept(p):
                    return p
        return None

    def between(self, t0, t1):
        with self._lock:
            return [p for p in self.log if t0 <= p.time < t1]

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(2)


class WireTap(_Log):
    """Datagrams of port 4444 as they leave their sender (before any loss or delay)."""

    PACKET_OUTGOING = 4

    def __init__(self):
        super().__init__()
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
        self.sock.bind(("lo", 0x0800))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.settimeout(0.1)
        self._thread.start()

    def _loop(self):
        while not self._stop.is_set():
            try:
                packet, address = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            # Each datagram passes lo twice, going out and coming in; the incoming pass is
            # seen before the input hook, where the impairment drops and delays.
            if address[2] != self.PACKET_OUTGOING:
                self._add(packet)

    def stop(self):
        super().stop()
        self.sock.close()


class Arrivals(_Log):
    """Datagrams of port 4444 as they are delivered: logged by an nftables rule on the input
    hook at a priority after every impairment rule (loss at -300, delay queue at -150), and
    read from NFLOG group GROUP. A datagram that the impairment drops never shows; a delayed
    one shows when it is let go."""

    TABLE = "matchlab_arrivals"
    GROUP = 44
    PRIORITY = 100
    _NFNL_SUBSYS_ULOG = 4
    _MSG_PACKET = 0
    _MSG_CONFIG = 1
    _CFG_CMD, _CFG_MODE, _CFG_QTHRESH = 1, 2, 4
    _CMD_BIND, _CMD_PF_BIND = 1, 3
    _COPY_PACKET = 2
    _ATTR_PAYLOAD = 9
    _NLM_F_REQUEST, _NLM_F_ACK = 1, 4
    _NLMSG_ERROR = 2

    def __init__(self):
        super().__init__()
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 12)  # NETLINK_NETFILTER
        self.sock.bind((0, 0))
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
        except OSError:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.settimeout(5)
        self._config(socket.AF_INET, 0, self._CFG_CMD, bytes([self._CMD_PF_BIND]))
        self._config(0, self.GROUP, self._CFG_CMD, bytes([self._CMD_BIND]))
        self._config(0, self.GROUP, self._CFG_MODE, struct.pack(">IBB", 2048,
                                                                 self._COPY_PACKET, 0))
        self._config(0, self.GROUP, self._CFG_QTHRESH, struct.pack(">I", 1))
        rules = "\n".join([
            "table ip %s {" % self.TABLE,
            "  chain input {",
            "    type filter hook input priority %d; policy accept;" % self.PRIORITY,
            "    udp dport %d log group %d" % (PORT, self.GROUP),
            "    udp sport %d log group %d" % (PORT, self.GROUP),
            "  }",
            "}", ""])
        subprocess.run(["nft", "delete", "table", "ip", self.TABLE], capture_output=True,
                       timeout=30)
        result = subprocess.run(["nft", "-f", "-"], input=rules, text=True,
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError("nft: %s" % result.stderr.strip())
        self.sock.settimeout(0.1)
        self._thread.start()

    def _config(self, family, group, attr, value):
        body = struct.pack("BBH", family, 0, socket.htons(group))
        body += struct.pack("HH", 4 + len(value), attr) + value
        body += b"\0" * (-len(body) % 4)
        kind = (self._NFNL_SUBSYS_ULOG << 8) | self._MSG_CONFIG
        self.sock.send(struct.pack("IHHII", 16 + len(body), kind,
                                   self._NLM_F_REQUEST | self._NLM_F_ACK, 0, 0) + body)
        reply = self.sock.recv(65535)
        length, kind, _, _, _ = struct.unpack_from("IHHII", reply)
        if kind == self._NLMSG_ERROR:
            error = struct.unpack_from("i", reply, 16)[0]
            if error:
                raise OSError(-error, "NFLOG configuration refused: %s" % os.strerror(-error))

    def _loop(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError as e:
                if e.errno == 105:  # ENOBUFS: the kernel dropped log messages
                    self.overruns += 1
                    continue
                return
            at = 0
            while at + 16 <= len(data):
                length, kind = struct.unpack_from("IH", data, at)
                if length < 16:
                    break
                if kind == (self._NFNL_SUBSYS_ULOG << 8) | self._MSG_PACKET:
                    attr = at + 20
                    while attr + 4 <= at + length:
                        alen, atype = struct.unpack_from("HH", data, attr)
                        if alen < 4:
                            break
                        if atype & 0x3FFF == self._ATTR_PAYLOAD:
                            self._add(data[attr + 4:attr + alen])
                        attr += (alen + 3) & ~3
                at += (length + 3) & ~3

    def stop(self):
        super().stop()
        subprocess.run(["nft", "delete", "table", "ip", self.TABLE], capture_output=True,
                       timeout=30)
        self.sock.close()


def unique(packets):
    """The packets without the copies an impairment made (same ports, IP id and bytes)."""
    seen = set()
    out = []
    for p in packets:
        key = (p.src_port, p.dst_port, p.ip_id, p.data)
        if key not in seen:
            seen.add(key)
            out.append(p)
    return out


# ---------------------------------------------------------------------------------------------
# Reading what the copies send


def finite_problems(packets, decode, limit=5):
    """Datagrams among packets that do not decode, or that carry a position or rotation (of
    the soldier or of a bullet) that is not finite; at most `limit` descriptions."""
    problems = []
    for p in packets:
        try:
            d = decode(p.data)
        except gamelab.WireError as e:
            problems.append("malformed datagram %d -> %d: %s" % (p.src_port, p.dst_port, e))
        else:
            numbers = [d.x, d.y, d.rotation] + [v for b in d.bullets for v in b[-3:]]
            if not all(math.isfinite(v) for v in numbers):
                problems.append("non-finite numbers %d -> %d: %s"
                                % (p.src_port, p.dst_port, p.data.hex(" ")))
        if len(problems) >= limit:
            break
    return problems


def longest_gap(times, start, end):
    """Longest time without an arrival between start and end (both ends count)."""
    points = [start] + sorted(t for t in times if start <= t <= end) + [end]
    return max(b - a for a, b in zip(points, points[1:]))


def requests_sent(packets):
    """[(time, client time)] of the clock requests among client datagrams."""
    out = []
    for p in packets:
        try:
            r = gamelab.decode_client(p.data).request
        except gamelab.WireError:
            continue
        if r is not None:
            out.append((p.time, r))
    return out


def replies(packets):
    """[(time, (client time, server time))] of the clock replies among server datagrams."""
    out = []
    for p in packets:
        try:
            r = gamelab.decode_server(p.data).reply
        except gamelab.WireError:
            continue
        if r is not None:
            out.append((p.time, r))
    return out


def vm_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for pid %d" % pid)


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer")
_LEAK_HEAD = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object")
_FRAME = re.compile(r"^\s+#(\d+) 0x[0-9a-f]+ (.*)$")


def leak_records(text):
    """[(head line, [frame texts])] of a LeakSanitizer report."""
    records = []
    for line in text.splitlines():
        if _LEAK_HEAD.match(line):
            records.append((line, []))
        elif records and _FRAME.match(line):
            records[-1][1].append(_FRAME.match(line).group(2))
        elif records and records[-1][1] and line.strip():
            records.append((None, []))  # the end of the last record
    return [r for r in records if r[0] is not None]


def in_unloaded_code(record):
    """A leak allocated from code that was unloaded before the leak check: every frame after
    the allocator's is an unknown module.

    Under Xvfb, OpenGL is Mesa's software rasteriser, swrast_dri.so, which is loaded for the
    window and unloaded with it, before the check at exit. It leaves two blocks of 56 bytes;
    tests/lsan.supp suppresses them by the libubsan.so frame that the stack often shows, but
    the stack is cut short in the rasteriser, which keeps no frame pointers, and whether a
    libubsan.so frame turns up depends on the run. The game, SFML and the C++ runtime are never
    unloaded, so a leak of theirs always names its module."""
    frames = record[1][1:]
    return bool(frames) and all(f.strip() == "(<unknown module>)" for f in frames)


def sanitizer_findings(text):
    """(findings, ignored): the lines of the sanitizers' reports that are findings, and the
    leak records left out because they come from unloaded code (see in_unloaded_code)."""
    records = leak_records(text)
    ignored = [r for r in records if in_unloaded_code(r)]
    kept = [r for r in records if not in_unloaded_code(r)]
    findings = [line for line in text.splitlines()
                if any(m in line for m in SANITIZER_MARKS[:2])]
    if kept or ("LeakSanitizer" in text and not records):
        findings += [line for line in text.splitlines() if "LeakSanitizer" in line]
        findings += ["%s: %s" % (head, " <- ".join(frames)) for head, frames in kept]
    return findings, ignored


# ---------------------------------------------------------------------------------------------
# Two real copies


# A screen point outside both windows once they are in place, and outside the spot where a new
# window first appears (about 390..890 across, 390 down), so that no copy ever sees the pointer
# before it is driven.
PARK = (1200, 650)
SERVER_AT = (0, 0)
CLIENT_AT = (600, 0)
ROLE_NAMES = {"s": "server", "c": "client"}


class Match:
    """A server and then a client, windows side by side, with the loopback watched.

    sent: WireTap; arrived: Arrivals (None with arrivals=False). After start():
    client_port, and the feeds of each copy's own reports (from what it sends).
    """

    def __init__(self, lab, arrivals=True):
        self.lab = lab
        lab.pointer(*PARK)
        self.sent = WireTap()
        lab.observers.append(self.sent)
        self.arrived = None
        if arrivals:
            self.arrived = Arrivals()
            lab.observers.append(self.arrived)
        self.server = self.client = None
        self.client_port = None

    def start(self, timeout=15):
        lab = self.lab
        self.server = lab.start_game("s")
        self.server.move(*SERVER_AT)
        self.client = lab.start_game("c")
        self.client.move(*CLIENT_AT)
        deadline = time.monotonic() + timeout
        while self.client_port is None or not self.server_sends():
            for p in self.sent.since(0):
                if p.dst_port == PORT and p.src_port != PORT:
                    self.client_port = p.src_port
            check(time.monotonic() < deadline,
                  "the two copies did not start talking within %ds (client port %s)"
                  % (timeout, self.client_port))
            time.sleep(0.05)
        self.server_feed = drills.Feed(self.sent, drills.server_report,
                                       accept=self.is_server_send)
        self.client_feed = drills.Feed(self.sent, drills.client_report,
                                       accept=self.is_client_send)
        return self

    def is_client_send(self, p):
        return p.src_port == self.client_port and p.dst_port == PORT

    def is_server_send(self, p):
        return p.src_port == PORT and p.dst_port == self.client_port

    def server_sends(self):
        return [p for p in self.sent.since(0)
                if p.src_port == PORT and p.dst_port == self.client_port]

    def games(self):
        return (("server", self.server), ("client", self.client))


def close_and_exit(game, timeout=15):
    """Closes the window as its close button does; returns a problem, or None when the game
    printed its exit prompt and exited 0 (its stdin is at end of file)."""
    role = ROLE_NAMES.get(game.role, game.role)
    if not game.running():
        return "the %s exited early with status %s" % (role, game.proc.returncode)
    game.close_window()
    if not game.wait_output(gamelab.EXIT_PROMPT, timeout):
        return "no exit prompt from the %s: %r" % (role, game.stdout[-300:])
    status = game.wait_exit(timeout)
    if status != 0:
        return "the %s exited with status %s" % (role, status)
    return None


class Driver:
    """Plays both soldiers: one window at a time, keys and the left button pressed while the
    pointer is parked outside both windows, then the pointer warped into the window for a
    while, back out, and the keys released (so no frame sees a half-made move).

    Each soldier patrols left and right inside a band of rows of its own (the server's in
    the upper part of the window, the client's in the lower part), steered by the position it
    reports, and aims away from the other band, so that bullets fly but do not hit and both
    soldiers keep firing the whole match. fire=False walks without firing.

    match: a Match, or anything with its attributes sent, server, client (a copy missing is
    None: then only the other one is played) and is_client_send.
    """

    BANDS = {"s": (70, 170), "c": (330, 430)}     # rows where each soldier patrols
    AIM_ROW = {"s": 5, "c": 495}                   # aim up for the server, down for the client
    LEFT, RIGHT = 150, 350                         # turning points (a step walks ~100 px)

    def __init__(self, lab, match, dwell=0.35, fire=True):
        self.lab = lab
        self.match = match
        self.dwell = dwell
        self.fire = fire
        self.heading = {"s": "d", "c": "a"}
        self.turn = 0
        self.steps = 0
        self.aim_offset = 0
        self.roles = [r for r, g in (("s", match.server), ("c", match.client)) if g is not None]

    def _latest(self, role):
        """What the copy last sent of its own soldier (the server: to whichever port)."""
        m = self.match
        if role == "s":
            p = m.sent.latest(lambda p: p.src_port == PORT and p.dst_port != PORT)
            decode = drills.server_report
        else:
            p = m.sent.latest(m.is_client_send)
            decode = drills.client_report
        try:
            return decode(p) if p is not None else None
        except (gamelab.WireError, AssertionError):
            return None

    def _keys(self, role, report):
        keys = []
        if report is not None:
            if report.x < self.LEFT:
                self.heading[role] = "d"
            elif report.x > self.RIGHT:
                self.heading[role] = "a"
            top, bottom = self.BANDS[role]
            if report.y < top:
                keys.append("s")
            elif report.y > bottom:
                keys.append("w")
        keys.append(self.heading[role])
        return keys

    def step(self, role):
        game = self.match.server if role == "s" else self.match.client
        report = self._latest(role)
        keys = self._keys(role, report)
        x = report.x if report is not None else 250
        self.aim_offset = (self.aim_offset + 37) % 200
        aim = (int(min(490, max(10, x - 100 + self.aim_offset))), self.AIM_ROW[role])
        lab = self.lab
        lab.keydown(*keys)
        if self.fire:
            lab.mousedown()
        try:
            game.pointer(*aim)
            time.sleep(self.dwell)
        finally:
            lab.pointer(*PARK)
            if self.fire:
                lab.mouseup()
            lab.keyup(*keys)
        self.steps += 1

    def spread(self, timeout=20):
        """Walks the two soldiers, without firing, from the centre where both start (one on
        top of the other) into their bands, so that no shot hits."""
        fire, self.fire = self.fire, False
        try:
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                placed = 0
                for role in self.roles:
                    report = self._latest(role)
                    top, bottom = self.BANDS[role]
                    if report is not None and top <= report.y <= bottom:
                        placed += 1
                    else:
                        self.step(role)
                if placed == len(self.roles):
                    return
            raise AssertionError("the soldiers did not reach their places in %ds" % timeout)
        finally:
            self.fire = fire

    def play(self, seconds, every=None):
        """Alternates between the two copies for `seconds`; calls every() after each step
        (a falsy result ends the play early). Returns the number of steps."""
        end = time.monotonic() + seconds
        games = [g for g in (self.match.server, self.match.client) if g is not None]
        while time.monotonic() < end:
            role = self.roles[self.turn % len(self.roles)]
            self.turn += 1
            if not all(g.running() for g in games):
                break
            self.step(role)
            if every is not None and not every():
                break
        return self.steps


# ---------------------------------------------------------------------------------------------
# Clock requests


class ClockExchanges:
    """Sees to it that every clock request of the client reaches the server in a frame in
    which the server also sends, so that each one is answered unless the network loses it.

    Left alone, a request built in a frame that does not send is lost, and so is one that the
    server takes in a frame that does not send: with both copies sending every second frame,
    the phases of the two frame loops can lose every request for tens of seconds. So, around
    each request (every 3 s of the client's clock), as a busy machine might:
      1. the client is stopped across the moment its request is due, and long enough before it
         for everything it sent earlier to reach the server and be read (the jitter of the
         condition included); let go, its first frame both builds the request and sends;
      2. the server is stopped just before the request can reach it, and let go as soon as
         the request has been delivered (or after the longest delay of the condition): its
         first frame then reads the request and sends, which carries the reply.
    Each attempt is recorded: request sent, delivered, answered (reply sent), reply
    delivered. Only the network can spoil an attempt: loss of the request or of the reply,
    or, with a jitter larger than the send interval, the request overtaken by the next
    datagram.
    """

    Attempt = collections.namedtuple(
        "Attempt", "due request request_arrived reply_sent reply_arrived")

    def __init__(self, match, condition, lead=0.5):
        cond = impair.CONDITIONS[condition] if isinstance(condition, str) else condition
        self.match = match
        self.min_delay = max(0.0, cond.delay_ms - cond.jitter_ms) / 1000.0
        self.max_delay = (cond.delay_ms + cond.jitter_ms) / 1000.0
        self.jitter = cond.jitter_ms / 1000.0
        self.lead = lead
        self.attempts = []
        self.errors = []
        self._stop = threading.Event()
        self._thread = None

    def start(self, end):
        self._thread = threading.Thread(target=self._run, args=(end,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(10)

    def _sleep_until(self, when):
        self._stop.wait(max(0.0, when - time.monotonic()))

    def _run(self, end):
        m = self.match
        try:
            first = m.client_feed.wait(index=0, timeout=10)
            if first is None:
                raise RuntimeError("the client sends nothing")
            schedule = drills.RequestSchedule(first.time)
            while not self._stop.is_set():
                for t, ms in requests_sent(p for p in m.sent.since(0) if m.is_client_send(p)):
                    schedule.saw(t, ms)
                due, margin = schedule.next(time.monotonic() + self.lead)
                if due + margin + self.max_delay + 0.5 > end:
                    return
                self.attempts.append(self._force(due, margin))
        except Exception as e:  # reported by the test
            self.errors.append("%s: %s" % (type(e).__name__, e))

    def _force(self, due, margin):
        m = self.match
        drain = max(0.0, 2 * self.jitter + 0.15 - 2 * margin)
        thaw_client = due + margin
        freeze_server = thaw_client + self.min_delay - 0.03
        frozen = []
        request = arrival = None
        try:
            self._sleep_until(due - margin - drain)
            if self._stop.is_set():
                return self.Attempt(due, None, False, False, False)
            m.client.freeze()
            frozen.append(m.client)
            for when, action in sorted([(freeze_server, "freeze"), (thaw_client, "thaw")]):
                self._sleep_until(when)
                if action == "freeze":
                    m.server.freeze()
                    frozen.append(m.server)
                else:
                    m.client.thaw()
                    frozen.remove(m.client)
            give_up = thaw_client + self.max_delay + 0.2
            while time.monotonic() < give_up and not self._stop.is_set():
                if request is None:
                    request = m.sent.latest(
                        lambda p: p.time >= thaw_client - 0.05 and m.is_client_send(p)
                        and requests_sent([p]))
                if request is not None:
                    arrival = m.arrived.latest(
                        lambda p: p.time >= request.time and p.ip_id == request.ip_id
                        and p.data == request.data and m.is_client_send(p))
                    if arrival is not None:
                        time.sleep(0.003)
                        break
                time.sleep(0.002)
        finally:
            for game in frozen:
                game.thaw()
        if request is None:
            return self.Attempt(due, None, False, False, False)
        ms = requests_sent([request])[0][1]
        reply = None
        end = time.monotonic() + 0.5 + self.max_delay
        while reply is None and time.monotonic() < end:
            time.sleep(0.02)
            reply = m.sent.latest(lambda p: p.time >= request.time and m.is_server_send(p)
                                  and any(r[0] == ms for _, r in replies([p])))
        reply_arrived = False
        end = time.monotonic() + self.max_delay + 0.2
        while reply is not None and not reply_arrived and time.monotonic() < end:
            time.sleep(0.02)
            reply_arrived = m.arrived.latest(
                lambda p: p.time >= reply.time and p.ip_id == reply.ip_id
                and p.data == reply.data) is not None
        return self.Attempt(due, ms, arrival is not None, reply is not None, reply_arrived)


def quiet_allowance(condition, legs=2, period=3.0, false_alarm=1e-3):
    """The longest stretch without a reply that a check may allow under a condition.

    With a request answered every 3 s (see ClockExchanges), a stretch of more than n periods
    without a reply needs n exchanges in a row spoiled by the network, each with probability
    q: one of `legs` crossings lost (2: the reply must reach the client; 1: the request must
    reach the server, which then sends its reply), or, with a jitter wider than the 33 ms
    between two datagrams, the request overtaken by the next one; with one exchange in twenty
    spoiled by the machine on top. n is the smallest that makes q**n rarer than 1 in 1000, and
    at least 5 (15 s); 2 s are added for the timing of the first and last exchanges."""
    cond = impair.CONDITIONS[condition] if isinstance(condition, str) else condition
    keep = (1 - cond.loss_pct / 100.0) ** legs
    spread = 2 * cond.jitter_ms
    if spread > 33:
        keep *= 1 - (spread - 33) ** 2 / (2 * spread ** 2)
    q = 1 - keep * 0.95
    n = max(5, math.ceil(math.log(false_alarm) / math.log(q)))
    return period * n + 2.0
