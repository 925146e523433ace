"""What a window shows, read straight from the X server, and where a soldier is drawn in it.

  Screen: a part of a window (or of the whole screen) as RGB bytes and the moment the X server
    copied it (XGetImage through the system's libX11, a few milliseconds): every picture the
    harness takes, screenshots included (Sandbox.screenshot);
  Soldier: a sprite found among the pixels that are not background: how many, and their
    centre;
  Band: rows of a window against a grab of them taken while they were bare;
  Marker: where the marker of the other copy's bullet should show, for a reported position
    and rotation and a placement of the art on that position (its top-left corner, or its
    centre).
"""

import ctypes
import ctypes.util
import math
import os
import time
from dataclasses import dataclass

from gravelab import picture, wire
from gravelab.constants import WINDOW_SIZE

_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


@dataclass
class Grab:
    time: float          # time.monotonic() halfway through the request
    spread: float        # s: how long the request took (the copy happened within it)
    region: tuple        # (x, y, w, h) in window pixels
    rgb: bytes


class Screen:
    """A connection of our own to the X server of DISPLAY."""

    def __init__(self, display=None):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away makes XGetImage fail: that must not end this process.
        self.errors = 0

        def on_error(display, event):
            self.errors += 1
            return 0

        self._handler = _ERROR_HANDLER(on_error)
        self.x11.XSetErrorHandler(self._handler)
        name = (display or os.environ["DISPLAY"]).encode()
        self.display = self.x11.XOpenDisplay(name)
        if not self.display:
            raise RuntimeError("cannot open display %s" % name.decode())
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.root = self.x11.XDefaultRootWindow(self.display)     # the whole screen

    def grab(self, window, region=(0, 0, WINDOW_SIZE, WINDOW_SIZE)):
        """A Grab of region (x, y, w, h) of the window, or None when the server refused."""
        x, y, w, h = region
        t0 = time.monotonic()
        image = self.x11.XGetImage(self.display, window, x, y, w, h, _ALL_PLANES, _Z_PIXMAP)
        t1 = time.monotonic()
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.red_mask != 0xFF0000 or im.byte_order != 0:
                raise RuntimeError("unexpected pixel layout: %d bits, red mask %#x, byte order "
                                   "%d" % (im.bits_per_pixel, im.red_mask, im.byte_order))
            # Read before the image is freed: another thread may take its memory at once.
            stride = im.bytes_per_line
            raw = ctypes.string_at(im.data, stride * h)
        finally:
            self.x11.XDestroyImage(image)
        rgb = bytearray(w * h * 3)
        for row in range(h):
            line = raw[row * stride:row * stride + w * 4]
            out = row * w * 3
            rgb[out:out + w * 3:3] = line[2::4]
            rgb[out + 1:out + w * 3:3] = line[1::4]
            rgb[out + 2:out + w * 3:3] = line[0::4]
        return Grab((t0 + t1) / 2, t1 - t0, region, bytes(rgb))

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


@dataclass
class Soldier:
    pixels: int          # how many pixels were found
    x: float             # their centre, window pixels
    y: float


def soldier_in(points, box=None):
    """The Soldier made of the points (inside box (x, y, w, h) if given), or None when none."""
    if box is not None:
        bx, by, bw, bh = box
        points = [(x, y) for x, y in points if bx <= x < bx + bw and by <= y < by + bh]
    if not points:
        return None
    return Soldier(len(points), sum(x for x, _ in points) / len(points),
                   sum(y for _, y in points) / len(points))


def box_around(centre, half=35):
    return (int(centre[0]) - half, int(centre[1]) - half, 2 * half, 2 * half)


def soldier_drawn(screen, source, game, where):
    """The Soldier that game's window draws around where (window pixels), against the bare
    background of the checkout source, or None."""
    grab = screen.grab(game.wid, box_around(where))
    if grab is None:
        return None
    return soldier_in(picture.Backdrop(source, grab.region).drawn(grab.rgb))


def latest_report(log, source, decode):
    """What the newest datagram in log from source (address, port) reports that decode reads
    (wire.decode_server or wire.decode_client), or None."""
    for d in reversed(log.since(0)):
        if (d.src, d.src_port) == source:
            report = decode(d.data, lenient=True)
            if report:
                return report
    return None


def each_draws_the_other(lab, log, server, client, server_at, client_at):
    """Whether both windows draw the other copy's soldier where its newest datagram in log puts
    it; server_at and client_at are where each copy's datagrams come from, as log sees them."""
    theirs = latest_report(log, server_at, wire.decode_server)
    ours = latest_report(log, client_at, wire.decode_client)
    return (theirs is not None and ours is not None and
            soldier_drawn(lab.screen, lab.source, client, (theirs.x, theirs.y)) is not None and
            soldier_drawn(lab.screen, lab.source, server, (ours.x, ours.y)) is not None)


def settled(screen, window, region, timeout=5.0, apart=0.05):
    """A grab of the region once the window shows a drawn picture there that holds still: two
    grabs `apart` seconds apart alike, and not all of one colour. A window just mapped or moved
    shows black there until the game's next frame, which a busy machine can put off for a
    while. The last grab when the timeout runs out."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        grab = screen.grab(window, region)
        if grab is None:
            return last
        drawn = grab.rgb.count(grab.rgb[:3]) * 3 != len(grab.rgb)
        if drawn and last is not None and grab.rgb == last.rgb:
            return grab
        if time.monotonic() > deadline:
            return grab
        last = grab
        time.sleep(apart)


class Band:
    """Rows of a window across its whole width, against a grab of the same rows taken while
    nothing but the background showed there: where a sprite that walks along the rows is
    drawn, fast enough to follow it (a few milliseconds a look)."""

    def __init__(self, screen, window, top, height, reference):
        self.screen = screen
        self.window = window
        self.region = (0, top, WINDOW_SIZE, height)
        self.reference = reference.rgb
        if reference.region != self.region:
            raise ValueError("reference of %s for a band of %s" % (reference.region,
                                                                     self.region))

    @classmethod
    def empty_now(cls, screen, window, top, height):
        """A band whose reference is what the window shows there now, once drawn (settled)."""
        return cls(screen, window, top, height,
                   settled(screen, window, (0, top, WINDOW_SIZE, height)))

    def look(self):
        """(grab, (left, right, rows)): the leftmost and rightmost columns drawn over the
        background in the band and how many rows show anything; None instead of the tuple
        when the band is bare, and no grab at all when the window is gone."""
        grab = self.screen.grab(self.window, self.region)
        if grab is None:
            return None, None
        return grab, self.extent(grab.rgb)

    def changed(self, grab):
        """[(x, y)] in window pixels of the pixels of the grab that differ from the
        reference."""
        stride = WINDOW_SIZE * 3
        top = self.region[1]
        out = []
        for row in range(self.region[3]):
            a = grab.rgb[row * stride:(row + 1) * stride]
            b = self.reference[row * stride:(row + 1) * stride]
            if a != b:
                out += [(k // 3, top + row) for k in range(0, stride, 3)
                        if a[k:k + 3] != b[k:k + 3]]
        return out

    def extent(self, rgb):
        stride = WINDOW_SIZE * 3
        left, right, rows = None, None, 0
        for row in range(self.region[3]):
            a = memoryview(rgb)[row * stride:(row + 1) * stride]
            b = memoryview(self.reference)[row * stride:(row + 1) * stride]
            if a == b:
                continue
            rows += 1
            first, last = _first_difference(a, b), _last_difference(a, b)
            left = first if left is None else min(left, first)
            right = last if right is None else max(right, last)
        return None if rows == 0 else (left // 3, right // 3, rows)


def _first_difference(a, b):
    lo, hi = 0, len(a)          # a[:lo] == b[:lo], and a[:hi] != b[:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if a[:mid] == b[:mid]:
            lo = mid
        else:
            hi = mid
    return lo


def _last_difference(a, b):
    n = len(a)
    lo, hi = 0, n               # a[n - lo:] == b[n - lo:], and a[n - hi:] != b[n - hi:]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if a[n - mid:] == b[n - mid:]:
            lo = mid
        else:
            hi = mid
    return n - hi


CORNER = (0.0, 0.0)         # placements of the marker's art on the reported position
CENTRE = (0.5, 0.5)         # (fractions of its width and height)


class Marker:
    """The marker of the other copy's bullet: its art (resources/bullet_1.png) turned by the
    reported rotation about the point of the art at placement (CORNER: the top-left corner,
    CENTRE: the middle), and that point put on the reported position."""

    def __init__(self, source, placement=CORNER):
        width, height, rows = picture.read_png(os.path.join(source, "resources",
                                                            "bullet_1.png"), alpha=True)
        opaque = [(x + 0.5, y + 0.5) for y in range(height) for x in range(width)
                  if rows[y][4 * x + 3]]
        self.pixels = len(opaque)
        # The middle of what shows, from the point of the art that is put on the position.
        self.offset = (sum(x for x, _ in opaque) / len(opaque) - placement[0] * width,
                       sum(y for _, y in opaque) / len(opaque) - placement[1] * height)

    def centre(self, x, y, rotation):
        """Where the middle of the drawn marker should be, in window pixels."""
        a = math.radians(rotation)
        dx, dy = self.offset
        return (x + dx * math.cos(a) - dy * math.sin(a), y + dx * math.sin(a) + dy * math.cos(a))
