"""The datagrams of the game, section by section as src/wire/Protocol.hpp lays them out.

Every datagram is a run of sections, each opened by a section code. Integers travel in network
byte order (big-endian), floats as the sender's four bytes (little-endian here). No header,
length or checksum.

Client -> server, 24 + 12n bytes (30 + 12n with a request):
  PLAYER_POS  code 1 | x f32 | y f32 | rotation f32 | health of the server's soldier i32
  BULLET_POS  code 2 | n i32 | n x (x f32 | y f32 | rotation f32)
  TIME_SYNC   code 3 | client time i32                            (request, every 3 s)

Server -> client, 22 + 18m bytes (32 + 18m with a reply):
  TIME_SYNC   code 3 | client time i32 | server time i32          (reply, first)
  PLAYER_POS  code 1 | server time i32 | x f32 | y f32 | rotation f32 | health i32
  BULLET_POS  code 2 | server time i32 | x f32 | y f32 | rotation f32   (one per bullet)

Network play (--server, --join) ends every datagram, in both directions, with one more section
after all of these (18 bytes), which a copy started without arguments reads past:
  NET_PLAY    code 4 | match i32 | sent at i32 | echo i32 | held for i32  (held for -1: no echo)
and right after it the bullet clock (10 bytes), read only there:
  BULLET_CLOCK code 6 | moved at i32 | frame time i32 (microseconds)

A server hosting over the internet and its clients end every datagram with a code section
(below), and their links send datagrams of their own that hold one path section before it:
  PATH        code 7 | kind u8 | token 8 bytes   (kind 0 challenge, 1 answer, 2 fresh ticket)

The readers are strict (WireError on anything unexpected); with lenient=True they return None
instead, for tools that count what does not read.
"""

import struct
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

PLAYER_POS, BULLET_POS, TIME_SYNC, NET_PLAY, CODE, BULLET_CLOCK, PATH = 1, 2, 3, 4, 5, 6, 7
# The code section's kinds (a server hosting over the internet and its clients), and sizes.
HELLO, CHALLENGE, SEALED, CODE_NEEDED = 0, 1, 2, 3
NONCE_SIZE, SALT_SIZE, TAG_SIZE, TICKET_SIZE = 16, 16, 32, 8
SEALED_SIZE = 2 + 1 + NONCE_SIZE + 8 + TAG_SIZE
# The path section's kinds and size.
PATH_CHALLENGE, PATH_ANSWER, PATH_TICKET = 0, 1, 2
TOKEN_SIZE = 8
PATH_SIZE = 2 + 1 + TOKEN_SIZE

I16 = struct.Struct(">h")
I32 = struct.Struct(">i")
F32 = struct.Struct("<f")

# Bytes after the section code, per section and direction.
CLIENT_SOLDIER = 16
CLIENT_BULLET = 12
CLIENT_REQUEST = 4
SERVER_REPLY = 8
SERVER_SOLDIER = 20
SERVER_BULLET = 16
NET_PLAY_SIZE = 16
BULLET_CLOCK_SIZE = 8


def client_size(bullets, request):
    return 2 + CLIENT_SOLDIER + 2 + 4 + CLIENT_BULLET * bullets + (2 + CLIENT_REQUEST) * request


def server_size(bullets, reply):
    return (2 + SERVER_REPLY) * reply + 2 + SERVER_SOLDIER + (2 + SERVER_BULLET) * bullets


class WireError(ValueError):
    pass


@dataclass
class NetPlay:
    """Network play's section: the sender's match number, its clock when it built the
    datagram, and the newest `sent_at` it has from the other copy with how long it held it
    (held_for -1: nothing yet)."""
    match: int
    sent_at: int
    echo: int = 0
    held_for: int = -1


@dataclass
class BulletClock:
    """Network play's bullet clock, right after NetPlay: the sender's clock (ms) when it last
    moved its bullets, and its mean frame time in microseconds."""
    moved_at: int
    frame_us: int


@dataclass
class CodeSection:
    """The join code's section after every other: a hello (nonce), or a sealed datagram's
    (nonce, number, tag). Signed, not hidden: the rest of the datagram reads as ever."""
    kind: int
    nonce: bytes
    number: int = 0
    tag: bytes = b""


@dataclass
class ClientDatagram:
    """What a client sends: its soldier, the health it counts for the server's soldier, its
    bullets [(x, y, rotation)] oldest first, and an optional clock request."""
    x: float
    y: float
    rotation: float
    enemy_health: int
    bullets: List[Tuple[float, float, float]] = field(default_factory=list)
    request: Optional[int] = None
    net_play: Optional[NetPlay] = None
    code: Optional[CodeSection] = None
    bullet_clock: Optional[BulletClock] = None


@dataclass
class ServerDatagram:
    """What a server sends: an optional reply (client time, server time), its stamp, its
    soldier, the health it counts for the client's soldier, and its bullets
    [(stamp, x, y, rotation)]."""
    reply: Optional[Tuple[int, int]]
    stamp: int
    x: float
    y: float
    rotation: float
    enemy_health: int
    bullets: List[Tuple[int, float, float, float]] = field(default_factory=list)
    net_play: Optional[NetPlay] = None
    code: Optional[CodeSection] = None
    bullet_clock: Optional[BulletClock] = None


class _Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def take(self, s):
        if self.at + s.size > len(self.data):
            raise WireError("datagram ends at byte %d, inside a field at %d: %s"
                            % (len(self.data), self.at, self.data.hex(" ")))
        value = s.unpack_from(self.data, self.at)[0]
        self.at += s.size
        return value

    def code(self):
        return self.take(I16)

    def i32(self):
        return self.take(I32)

    def f32(self):
        return self.take(F32)

    def left(self):
        return len(self.data) - self.at


class Writer:
    """Writes fields one after the other, noting where each starts in `fields` as
    (offset, kind), kind "code", "i32" or "f32". The encoders below write on it; a tool may
    write sections of its own on it, well-formed or not."""

    def __init__(self):
        self.data = bytearray()
        self.fields = []

    def _put(self, kind, layout, values):
        for v in values:
            self.fields.append((len(self.data), kind))
            self.data += layout.pack(v)
        return self

    def code(self, c):
        return self._put("code", I16, (c,))

    def i32(self, *values):
        return self._put("i32", I32, values)

    def f32(self, *values):
        return self._put("f32", F32, values)

    def bytes(self):
        return bytes(self.data)


def _write_net_play(w, net_play, bullet_clock=None):
    if net_play is not None:
        w.code(NET_PLAY).i32(net_play.match, net_play.sent_at, net_play.echo, net_play.held_for)
        if bullet_clock is not None:
            w.code(BULLET_CLOCK).i32(bullet_clock.moved_at, bullet_clock.frame_us)
    return w


def _read_tail(r):
    """The network-play sections and the code section where a datagram may end, or None for
    each that is not there."""
    net_play = code = bullet_clock = None
    if r.left() and I16.unpack_from(r.data, r.at)[0] == NET_PLAY:
        r.code()
        net_play = NetPlay(r.i32(), r.i32(), r.i32(), r.i32())
        if r.left() and I16.unpack_from(r.data, r.at)[0] == BULLET_CLOCK:
            r.code()
            bullet_clock = BulletClock(r.i32(), r.i32())
    if r.left():
        if r.code() != CODE or not r.left():
            raise WireError("unexpected section at the end: " + r.data.hex(" "))
        kind = r.data[r.at]
        r.at += 1
        sizes = {HELLO: NONCE_SIZE, SEALED: NONCE_SIZE + 8 + TAG_SIZE}
        if kind not in sizes or r.left() != sizes[kind]:
            raise WireError("a code section of kind %d in %d bytes: %s"
                            % (kind, r.left(), r.data.hex(" ")))
        rest = r.data[r.at:]
        r.at = len(r.data)
        code = CodeSection(kind, rest[:NONCE_SIZE])
        if kind == SEALED:
            code.number = int.from_bytes(rest[NONCE_SIZE:NONCE_SIZE + 8], "big")
            code.tag = rest[NONCE_SIZE + 8:]
    return net_play, code, bullet_clock


# -- the server's answers in the code's words, alone in their datagrams -------------------------
#   challenge  code 5 | kind 1 | salt 16 bytes | ticket 8 bytes (window u32, check 4 bytes) |
#              echo 16 bytes (the nonce of the hello or run it answers)
#   code word  code 5 | kind 3                                  (a code is needed)
# A sealed client nonce: the ticket of the answer its run took, a 4-byte check of the salt it is
# sealed under, 4 random bytes.

@dataclass
class Answer:
    kind: int                   # CHALLENGE or CODE_NEEDED
    salt: bytes = b""
    ticket: bytes = b""
    echo: bytes = b""


def encode_challenge(salt, ticket, echo):
    return I16.pack(CODE) + bytes([CHALLENGE]) + bytes(salt) + bytes(ticket) + bytes(echo)


def encode_code_needed():
    return I16.pack(CODE) + bytes([CODE_NEEDED])


def decode_answer(data):
    """The server's answer in the code's words, or None for any other datagram."""
    data = bytes(data)
    if len(data) < 3 or I16.unpack_from(data, 0)[0] != CODE:
        return None
    if data[2] == CHALLENGE and len(data) == 3 + SALT_SIZE + TICKET_SIZE + NONCE_SIZE:
        return Answer(CHALLENGE, data[3:3 + SALT_SIZE],
                      data[3 + SALT_SIZE:3 + SALT_SIZE + TICKET_SIZE],
                      data[3 + SALT_SIZE + TICKET_SIZE:])
    if data[2] == CODE_NEEDED and len(data) == 3:
        return Answer(CODE_NEEDED)
    return None


def code_nonce(data):
    """The nonce of a datagram's hello or sealed section (what an answer to it echoes), or
    None."""
    data = bytes(data)
    for size, kind in ((SEALED_SIZE, SEALED), (2 + 1 + NONCE_SIZE, HELLO)):
        at = len(data) - size
        if at >= 0 and I16.unpack_from(data, at)[0] == CODE and data[at + 2] == kind:
            return data[at + 3:at + 3 + NONCE_SIZE]
    return None


@dataclass
class PathDatagram:
    kind: int                   # PATH_CHALLENGE, PATH_ANSWER or PATH_TICKET
    token: bytes
    nonce: bytes                # of the client run it is sealed under
    number: int


def decode_path(data):
    """A sealed link's own datagram (a path section, then the sealed code section), or None."""
    data = bytes(data)
    if (len(data) != PATH_SIZE + SEALED_SIZE or I16.unpack_from(data, 0)[0] != PATH or
            data[2] > PATH_TICKET or I16.unpack_from(data, PATH_SIZE)[0] != CODE or
            data[PATH_SIZE + 2] != SEALED):
        return None
    nonce = data[PATH_SIZE + 3:PATH_SIZE + 3 + NONCE_SIZE]
    number = int.from_bytes(data[PATH_SIZE + 3 + NONCE_SIZE:PATH_SIZE + 11 + NONCE_SIZE], "big")
    return PathDatagram(data[2], data[3:PATH_SIZE], nonce, number)


# -- client -> server ------------------------------------------------------------------------

def _write_client(x, y, rotation, enemy_health, bullets=(), request=None, net_play=None,
                  bullet_clock=None):
    w = Writer().code(PLAYER_POS).f32(x, y, rotation).i32(enemy_health)
    w.code(BULLET_POS).i32(len(bullets))
    for bx, by, brot in bullets:
        w.f32(bx, by, brot)
    if request is not None:
        w.code(TIME_SYNC).i32(request)
    return _write_net_play(w, net_play, bullet_clock)


def encode_client(x, y, rotation, enemy_health, bullets=(), request=None, net_play=None,
                  bullet_clock=None):
    return _write_client(x, y, rotation, enemy_health, bullets, request, net_play,
                         bullet_clock).bytes()


def _decode_client(data):
    r = _Reader(data)
    if r.code() != PLAYER_POS:
        raise WireError("client datagram does not open with a soldier section: "
                        + r.data.hex(" "))
    x, y, rotation = r.f32(), r.f32(), r.f32()
    health = r.i32()
    if r.code() != BULLET_POS:
        raise WireError("client datagram has no bullet section at byte 18: " + r.data.hex(" "))
    count = r.i32()
    if count < 0 or count * CLIENT_BULLET > r.left():
        raise WireError("client bullet count %d does not fit the datagram: %s"
                        % (count, r.data.hex(" ")))
    bullets = [(r.f32(), r.f32(), r.f32()) for _ in range(count)]
    request = None
    if r.left() and I16.unpack_from(r.data, r.at)[0] == TIME_SYNC:
        r.code()
        request = r.i32()
    net_play, code, bullet_clock = _read_tail(r)
    return ClientDatagram(x, y, rotation, health, bullets, request, net_play, code, bullet_clock)


def decode_client(data, lenient=False):
    """A client's datagram; WireError on anything unexpected (None with lenient=True)."""
    try:
        return _decode_client(data)
    except WireError:
        if lenient:
            return None
        raise


# -- server -> client ------------------------------------------------------------------------

def _write_server(stamp, x, y, rotation, enemy_health, bullets=(), reply=None, net_play=None,
                  bullet_clock=None):
    w = Writer()
    if reply is not None:
        w.code(TIME_SYNC).i32(*reply)
    w.code(PLAYER_POS).i32(stamp).f32(x, y, rotation).i32(enemy_health)
    for bullet in bullets:
        # (x, y, rotation) carries the datagram's stamp; (stamp, x, y, rotation) its own.
        bullet_stamp, bx, by, brot = (stamp,) + tuple(bullet) if len(bullet) == 3 else bullet
        w.code(BULLET_POS).i32(bullet_stamp).f32(bx, by, brot)
    return _write_net_play(w, net_play, bullet_clock)


def encode_server(stamp, x, y, rotation, enemy_health, bullets=(), reply=None, net_play=None,
                  bullet_clock=None):
    """A server's datagram; bullets are (x, y, rotation), stamped as the datagram, or
    (stamp, x, y, rotation) as decode_server gives them."""
    return _write_server(stamp, x, y, rotation, enemy_health, bullets, reply, net_play,
                         bullet_clock).bytes()


def _decode_server(data):
    r = _Reader(data)
    section = r.code()
    reply = None
    if section == TIME_SYNC:
        reply = (r.i32(), r.i32())
        section = r.code()
    if section != PLAYER_POS:
        raise WireError("server datagram has no soldier section where expected: "
                        + r.data.hex(" "))
    stamp = r.i32()
    x, y, rotation = r.f32(), r.f32(), r.f32()
    health = r.i32()
    bullets = []
    while r.left() and I16.unpack_from(r.data, r.at)[0] == BULLET_POS:
        r.code()
        bullets.append((r.i32(), r.f32(), r.f32(), r.f32()))
    net_play, code, bullet_clock = _read_tail(r)
    return ServerDatagram(reply, stamp, x, y, rotation, health, bullets, net_play, code,
                          bullet_clock)


def decode_server(data, lenient=False):
    """A server's datagram; WireError on anything unexpected (None with lenient=True)."""
    try:
        return _decode_server(data)
    except WireError:
        if lenient:
            return None
        raise


# -- either direction, from a record ---------------------------------------------------------

def _write(datagram):
    d = datagram
    if isinstance(d, ClientDatagram):
        return _write_client(d.x, d.y, d.rotation, d.enemy_health, d.bullets, d.request,
                             d.net_play, d.bullet_clock)
    return _write_server(d.stamp, d.x, d.y, d.rotation, d.enemy_health, d.bullets, d.reply,
                         d.net_play, d.bullet_clock)


def encode(datagram):
    """The bytes of a ClientDatagram or a ServerDatagram."""
    return _write(datagram).bytes()


def fields(datagram):
    """[(offset, kind)] of every field in the bytes of a record, kind "code", "i32" or "f32":
    where a tool that writes raw bits (a NaN payload, a swapped code) puts them."""
    return _write(datagram).fields


# The example of the protocol's description: soldier at (250, 250) turned 90 degrees, enemy
# health 500, no bullets, no request.
assert encode_client(250, 250, 90, 500) == bytes.fromhex(
    "0001 00007A43 00007A43 0000B442 000001F4 0002 00000000")
assert decode_client(encode_client(1.5, -2, 3, -50, [(1, 2, 3)], 77)) == \
    ClientDatagram(1.5, -2, 3, -50, [(1, 2, 3)], 77)
assert decode_server(encode_server(9, 1, 2, 3, 450, [(4, 5, 6)], (7, 9))) == \
    ServerDatagram((7, 9), 9, 1, 2, 3, 450, [(9, 4, 5, 6)])
assert len(encode_client(0, 0, 0, 0, [(0, 0, 0)] * 2, 1)) == client_size(2, True)
assert len(encode_server(0, 0, 0, 0, 0, [(0, 0, 0)] * 3, (1, 2))) == server_size(3, True)
assert encode(decode_server(encode_server(9, 1, 2, 3, 450, [(8, 4, 5, 6)], (7, 9)))) == \
    encode_server(9, 1, 2, 3, 450, [(8, 4, 5, 6)], (7, 9))
assert [k for _, k in fields(ClientDatagram(0, 0, 0, 0, [(0, 0, 0)], 1))] == \
    ["code", "f32", "f32", "f32", "i32", "code", "i32", "f32", "f32", "f32", "code", "i32"]
assert decode_client(encode_client(1, 2, 3, 4, [], 5, NetPlay(6, 7, 8, 9))).net_play == \
    NetPlay(6, 7, 8, 9)
assert decode_server(encode_server(1, 2, 3, 4, 5, [(6, 7, 8)], None, NetPlay(9, 1))) == \
    ServerDatagram(None, 1, 2, 3, 4, 5, [(1, 6, 7, 8)], NetPlay(9, 1, 0, -1))
assert decode_client(encode_client(1, 2, 3, 4, [], None, NetPlay(6, 7), BulletClock(-8, 16667))) \
    .bullet_clock == BulletClock(-8, 16667)
assert encode_server(1, 2, 3, 4, 5, [], None, NetPlay(9, 1), BulletClock(2, 3))[-10:] == \
    bytes.fromhex("0006 00000002 00000003")
