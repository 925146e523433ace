"""The rogue sender: sprays malformed and hostile datagrams at 127.0.0.1:PORT, or floods a
server across the test's link (gravelab.hosts) from a third address.

From a few source ports, at a bounded rate for a bounded time, it sends a deterministic
(given --seed) mix of:
  random      random bytes, random length 0-600
  truncated   real-looking datagrams cut at every point, one cut after the other
  badlength   valid section codes followed by too few or too many bytes
  hugecount   bullet counts of 2^31-1, 2^31-2, 65536, -1, -2^31 ... with few or no records
  specialf    real-looking datagrams with NaN, ±infinity, denormals, ±max, -0.0 in each float
              field in turn (every field, every value, one datagram after the other)
  valid       client- and server-shaped datagrams, in range or with extreme integers
  oddsections unknown, repeated, misordered or byte-swapped section codes
  bitflip     copies of real datagrams (given with --samples, or made here) with flipped bytes
Each kind makes both client-shaped and server-shaped datagrams.

The datagrams are built on gravelab.wire: well-formed ones as its records and encoders, and
then cut, extended or overwritten where wire.fields says each field lies (floats as raw bits,
so that every NaN payload can be sent).

Only to a loopback address inside a private network namespace (the sandbox, where the copies
it sprays run: scripts/in-sandbox.sh), or to an address of the test's own link from a namespace
that has nothing else. With --dead-share, that share of the datagrams are well-formed client
datagrams that report the other soldier dead, with a clock request now and then (a flood).

CLI (python3 -m gravelab.spray ..., from the project root):
  [--rate 1000] [--seconds 30] [--port 4444] [--seed 1] [--sources 3]
           [--samples FILE] [--kinds a,b,...] [--dump N]
           [--to ADDR] [--from ADDR] [--dead-share 0.5]
  --samples FILE: captured datagrams, one per line in hex ('#' starts a comment).
  --dump N: print the first N datagrams (kind and hex) and send nothing.
API:
  gen = Generator(seed, samples=None, kinds=None); kind, data = gen.next()
  stats = spray(rate=1000, seconds=30, port=4444, seed=1, samples=None, sources=3,
                to="127.0.0.1", bind=None, dead_share=0.0)
"""

import argparse
import ipaddress
import json
import random
import select
import socket
import struct
import sys
import time

from gravelab import wire
from gravelab.constants import GAME_PORT as PORT, LINK_ADDRESSES, LINK_INTERFACES
from gravelab.sandbox import in_private_netns
MAX_RATE = 20000
MAX_SECONDS = 3600.0
MAX_RANDOM_LEN = 600

SPECIAL_FLOAT_BITS = [
    0x7FC00000,  # quiet NaN
    0xFFC00000,  # negative quiet NaN
    0x7FA00000,  # signalling NaN
    0x7FFFFFFF,  # NaN with every payload bit
    0x7F800000,  # +infinity
    0xFF800000,  # -infinity
    0x7F7FFFFF,  # largest finite
    0xFF7FFFFF,  # most negative finite
    0x00000001,  # smallest denormal
    0x80000000,  # -0.0
]
HUGE_COUNTS = [2**31 - 1, 2**31 - 2, 2**30, 2**24, 65536, 65535, -1, -2, -(2**31), -(2**31) + 1]
EXTREME_INTS = [0, -1, 1, 2**31 - 1, -(2**31), 100, 101, 1000, -100]
ODD_CODES = [0, 4, 5, -1, 255, 256, 512, 768, 32767, -32768]


def _int32(v):
    return (v + 2**31) % 2**32 - 2**31  # wraps as an int32 would


def _float_bits(bits):
    return struct.pack("<I", bits)  # the four bytes of a float, as wire.F32 lays them out


def _pos(rng):
    return rng.uniform(0.0, 500.0)


def _rot(rng):
    return rng.uniform(-180.0, 180.0)


def make_client(rng, bullets=None, with_time=None, health=None):
    x, y, rotation = _pos(rng), _pos(rng), _rot(rng)
    health = rng.randint(0, 100) if health is None else health
    n = rng.choice([0, 0, 1, 2, 3, 5, 10]) if bullets is None else bullets
    shots = [(_pos(rng), _pos(rng), _rot(rng)) for _ in range(n)]
    ask = with_time if with_time is not None else rng.random() < 0.5
    request = rng.randint(0, 600000) if ask else None
    return wire.ClientDatagram(x, y, rotation, health, shots, request)


def make_server(rng, bullets=None, with_time=None, health=None, stamp=None):
    base = rng.randint(0, 600000) if stamp is None else stamp
    answer = with_time if with_time is not None else rng.random() < 0.5
    reply = (rng.randint(0, 600000), base) if answer else None
    x, y, rotation = _pos(rng), _pos(rng), _rot(rng)
    health = rng.randint(0, 100) if health is None else health
    n = rng.choice([0, 0, 1, 2, 3, 5, 10]) if bullets is None else bullets
    shots = [(_int32(base - k * 16), _pos(rng), _pos(rng), _rot(rng)) for k in range(n)]
    return wire.ServerDatagram(reply, base, x, y, rotation, health, shots)


def make_real(rng):
    return (make_client if rng.random() < 0.5 else make_server)(rng)


def parse_samples(text):
    """Hex datagrams, one per line; '#' starts a comment; blank lines are skipped."""
    out = []
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip().replace(" ", "")
        if line:
            out.append(bytes.fromhex(line))
    return out


KINDS = {
    "random": 14,
    "truncated": 14,
    "badlength": 10,
    "hugecount": 10,
    "specialf": 16,
    "valid": 8,
    "oddsections": 8,
    "bitflip": 20,
}


class Generator:
    """Deterministic stream of (kind, bytes) for a given seed, samples and kinds."""

    def __init__(self, seed=1, samples=None, kinds=None):
        self.rng = random.Random(seed)
        self.samples = [bytes(s) for s in (samples or [])]
        kinds = list(kinds or KINDS)
        for k in kinds:
            if k not in KINDS:
                raise ValueError(f"unknown kind {k!r}; kinds: {', '.join(KINDS)}")
        self.kinds = kinds
        self.weights = [KINDS[k] for k in kinds]
        # Cursors of the kinds that walk through every case in turn.
        self._cut_base = b""
        self._cut_at = 0
        self._special_base = b""
        self._special_floats = []
        self._special_cases = []
        self._count_case = 0

    def next(self):
        kind = self.rng.choices(self.kinds, self.weights)[0]
        return kind, getattr(self, "_" + kind)()

    def _real_bytes(self):
        if self.samples and self.rng.random() < 0.7:
            return self.rng.choice(self.samples)
        return wire.encode(make_real(self.rng))

    def _random(self):
        n = self.rng.randint(0, MAX_RANDOM_LEN)
        return self.rng.randbytes(n)

    def _truncated(self):
        # Every prefix of a datagram (the empty one too), then the next datagram.
        if self._cut_at >= len(self._cut_base):
            self._cut_base = self._real_bytes()
            self._cut_at = 0
        out = self._cut_base[: self._cut_at]
        self._cut_at += 1
        return out

    def _badlength(self):
        r = self.rng
        choice = r.randrange(4)
        if choice == 0:  # a lone section code, with fewer bytes than it needs
            code = r.choice([wire.PLAYER_POS, wire.BULLET_POS, wire.TIME_SYNC])
            need = {wire.PLAYER_POS: wire.CLIENT_SOLDIER, wire.BULLET_POS: 4,
                    wire.TIME_SYNC: wire.SERVER_REPLY}[code]
            return wire.Writer().code(code).bytes() + r.randbytes(r.randrange(need))
        if choice == 1:  # a real datagram and trailing bytes
            return self._real_bytes() + r.randbytes(r.randint(1, 13))
        if choice == 2:  # a count of n with fewer records than n
            n = r.randint(1, 40)
            data = wire.encode(make_client(r, bullets=n, with_time=False))
            return data[: len(data) - r.randint(1, 12 * n)]
        # a server datagram whose last bullet section is cut inside
        data = wire.encode(make_server(r, bullets=r.randint(1, 6), with_time=r.random() < 0.5))
        return data[: len(data) - r.randint(1, 17)]

    def _hugecount(self):
        r = self.rng
        count = HUGE_COUNTS[self._count_case % len(HUGE_COUNTS)]
        self._count_case += 1
        records = r.choice([0, 0, 1, 2, 3])
        section = (wire.Writer().code(wire.BULLET_POS).i32(count)
                   .f32(*[_pos(r) for _ in range(3 * records)]).bytes())
        form = r.randrange(3)
        if form == 0:  # the count alone
            return section
        if form == 1:  # after a valid client section 1, maybe with a time section after
            head = wire.encode(make_client(r, bullets=0, with_time=False))
            head = head[:2 + wire.CLIENT_SOLDIER]
            tail = (wire.Writer().code(wire.TIME_SYNC).i32(r.randint(0, 600000)).bytes()
                    if r.random() < 0.5 else b"")
            return head + section + tail
        # server-shaped: a count where a stamp should be
        d = make_server(r, bullets=0, with_time=r.random() < 0.5)
        return wire.encode(d) + section

    def _specialf(self):
        # Walks through every float field of a datagram with every special value in turn.
        if not self._special_cases:
            base = make_real(self.rng)
            self._special_base = wire.encode(base)
            self._special_floats = [at for at, kind in wire.fields(base) if kind == "f32"]
            self._special_cases = [
                (at, bits) for at in self._special_floats for bits in SPECIAL_FLOAT_BITS
            ]
            self._special_cases.reverse()
        data = bytearray(self._special_base)
        at, bits = self._special_cases.pop()
        data[at:at + 4] = _float_bits(bits)
        if self.rng.random() < 0.1:  # now and then, every float special at once
            for at in self._special_floats:
                data[at:at + 4] = _float_bits(self.rng.choice(SPECIAL_FLOAT_BITS))
        return bytes(data)

    def _valid(self):
        r = self.rng
        extreme = r.random() < 0.5
        health = r.choice(EXTREME_INTS) if extreme else None
        if r.random() < 0.5:
            d = make_client(r, health=health)
            if extreme and d.request is not None:
                d.request = r.choice(EXTREME_INTS)
        else:
            stamp = r.choice(EXTREME_INTS) if extreme else None
            d = make_server(r, health=health, stamp=stamp)
        return wire.encode(d)

    def _oddsections(self):
        r = self.rng
        choice = r.randrange(4)
        real = make_real(r)
        data = wire.encode(real)
        if choice == 0:  # an unknown code in front or behind
            odd = wire.Writer().code(r.choice(ODD_CODES)).bytes() + r.randbytes(r.randint(0, 16))
            return odd + data if r.random() < 0.5 else data + odd
        if choice == 1:  # the datagram twice over (repeated sections)
            return data + data
        if choice == 2:  # sections in the wrong order: the second shape's layout
            client = isinstance(real, wire.ClientDatagram)
            other = make_server(r) if client else make_client(r)
            return wire.encode(other)[: r.randint(2, 30)] + data
        # section codes written little-endian (1 becomes 256 ...)
        out = bytearray(data)
        for at, kind in wire.fields(real):
            if kind == "code":
                out[at], out[at + 1] = out[at + 1], out[at]
        return bytes(out)

    def _bitflip(self):
        r = self.rng
        data = bytearray(self._real_bytes())
        if not data:
            return bytes(data)
        for _ in range(r.randint(1, 4)):
            pos = r.randrange(len(data))
            if r.random() < 0.5:
                data[pos] ^= 1 << r.randrange(8)
            else:
                data[pos] ^= r.randint(1, 255)
        return bytes(data)


def dead_report(rng):
    """A well-formed client datagram that reports the other soldier dead, with a clock
    request now and then: what a rogue that plays a client sends."""
    return wire.encode_client(
        rng.uniform(0, 500), rng.uniform(0, 500), rng.uniform(0, 360), 0,
        [(rng.uniform(0, 500), rng.uniform(0, 500), 0.0)] * rng.randint(0, 3),
        rng.randint(0, 100000) if rng.random() < 0.2 else None)


def check_destination(to):
    """Refuses any address but loopback in a private network namespace, or an address of the
    test's own link (gravelab.hosts) from a namespace with no other interface."""
    interfaces = {name for _, name in socket.if_nameindex()}
    if ipaddress.ip_address(to).is_loopback:
        if not in_private_netns():
            raise RuntimeError("refusing to spray outside a private network namespace: run it "
                               "in the sandbox of the copies it sprays (scripts/in-sandbox.sh)")
    elif to not in LINK_ADDRESSES or not interfaces <= {"lo"} | set(LINK_INTERFACES):
        raise ValueError("refusing to send to %s: only to loopback, or to %s from a namespace "
                         "with the test's link alone (it has %s)"
                         % (to, LINK_ADDRESSES, sorted(interfaces)))


def spray(rate=1000, seconds=30.0, port=PORT, seed=1, samples=None, sources=3, kinds=None,
          to="127.0.0.1", bind=None, dead_share=0.0):
    """The one rogue sender, of sprays and floods: sends rate*seconds datagrams (at most) to
    to:port over `seconds`, from `sources` sockets on ephemeral ports of bind (default: the
    loopback address), and returns what it did and what came back. A share dead_share of
    them are well-formed client datagrams reporting the other soldier dead (dead_report),
    the rest what Generator makes."""
    check_destination(to)
    if not (0 < rate <= MAX_RATE and 0 < seconds <= MAX_SECONDS and 1 <= sources <= 16
            and 0 <= dead_share <= 1):
        raise ValueError(f"rate in (0, {MAX_RATE}], seconds in (0, {MAX_SECONDS}], sources "
                         "1..16, dead share 0..1")
    gen = Generator(seed, samples, kinds)
    rng = random.Random(seed)
    bind = bind or ("::1" if ":" in to else "127.0.0.1")
    family = socket.AF_INET6 if ":" in to else socket.AF_INET
    socks = []
    try:
        for _ in range(sources):
            s = socket.socket(family, socket.SOCK_DGRAM)
            s.bind((bind, 0))
            s.setblocking(False)
            socks.append(s)
        total = int(rate * seconds)
        stats = {
            "sent": 0,
            "send_errors": 0,
            "bytes": 0,
            "kinds": {k: 0 for k in gen.kinds},
            "well_formed": 0,
            "replies": 0,
            "replies_by_source": {},
            "source_ports": [s.getsockname()[1] for s in socks],
            "source": "%s:%d" % socks[0].getsockname()[:2],
        }
        start = time.monotonic()
        deadline = start + seconds + 0.1  # a little grace for the last few of the count
        tick = 0.002
        while stats["sent"] < total:
            now = time.monotonic()
            if now >= deadline:
                break
            due = min(total, int((now - start) * rate) + 1) - stats["sent"]
            for _ in range(min(due, 1000)):
                if dead_share and rng.random() < dead_share:
                    data = dead_report(rng)
                    stats["well_formed"] += 1
                else:
                    kind, data = gen.next()
                    stats["kinds"][kind] += 1
                sock = socks[stats["sent"] % len(socks)]
                try:
                    sock.sendto(data, (to, port))
                    stats["bytes"] += len(data)
                except OSError:
                    stats["send_errors"] += 1
                stats["sent"] += 1
            # Read and count what comes back (a server that answers a stranger).
            readable, _, _ = select.select(socks, [], [], tick)
            for s in readable:
                for _ in range(256):
                    try:
                        s.recv(65536)
                    except (BlockingIOError, ConnectionRefusedError):
                        break
                    src = str(s.getsockname()[1])
                    stats["replies"] += 1
                    stats["replies_by_source"][src] = stats["replies_by_source"].get(src, 0) + 1
        stats["seconds"] = round(time.monotonic() - start, 3)
        return stats
    finally:
        for s in socks:
            s.close()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--rate", type=float, default=1000.0, help="datagrams a second")
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--port", type=int, default=PORT)
    p.add_argument("--to", default="127.0.0.1", help="a loopback address, or an address "
                   "of the test's link (gravelab.hosts) from its other host")
    p.add_argument("--from", dest="bind", help="the address to send from (default loopback)")
    p.add_argument("--dead-share", type=float, default=0.0,
                   help="share of well-formed client datagrams reporting the other soldier "
                   "dead")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--sources", type=int, default=3, help="number of source ports")
    p.add_argument("--samples", help="file of captured datagrams, one hex line each")
    p.add_argument("--kinds", help="comma-separated subset of: " + ",".join(KINDS))
    p.add_argument("--dump", type=int, default=0, help="print N datagrams, send nothing")
    args = p.parse_args(argv)
    samples = None
    if args.samples:
        with open(args.samples) as f:
            samples = parse_samples(f.read())
    kinds = args.kinds.split(",") if args.kinds else None
    if args.dump:
        gen = Generator(args.seed, samples, kinds)
        for _ in range(min(args.dump, 1000000)):
            kind, data = gen.next()
            print(kind, data.hex())
        return 0
    stats = spray(
        rate=args.rate,
        seconds=args.seconds,
        port=args.port,
        seed=args.seed,
        samples=samples,
        sources=args.sources,
        kinds=kinds,
        to=args.to,
        bind=args.bind,
        dead_share=args.dead_share,
    )
    print(json.dumps(stats, indent=1))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (ValueError, RuntimeError) as e:
        print(f"spray: {e}", file=sys.stderr)
        sys.exit(1)
