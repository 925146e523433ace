"""Captures of a window: how two differ, and what a window should show where nothing stands,
the background as the game draws it.

The game scales its background picture by 1.1 across and 0.7 down and puts the picture's
bottom-right corner on the window's (src/app/Match.cpp), sampling the nearest texel. A window
pixel counts as bare background when it has the colour of one of the texels next to the one
it maps to, so that the rounding of the scale does not matter while any sprite drawn over the
background (a soldier, a bullet marker) does.
"""

import os
import struct
import zlib

SCALE = (1.1, 0.7)


def read_png(path, alpha=False):
    """(width, height, rows of RGB bytes, or of RGBA bytes with alpha) of an 8-bit RGB or RGBA
    PNG without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("%s: only 8-bit RGB or RGBA without interlace" % path)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = line
        if alpha:
            rows.append(b"".join(bytes(line[k:k + 3]) + (bytes(line[k + 3:k + 4]) or b"\xff")
                                 for k in range(0, stride, channels)))
        else:
            rows.append(b"".join(bytes(line[k:k + 3]) for k in range(0, stride, channels)))
    return width, height, rows


def differing_pixels(a, b):
    """How many pixels differ between two captures of the same size, as raw RGB bytes."""
    return sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3])


class Backdrop:
    """The bare background under a region (x, y, w, h) of a window: for each pixel the colours
    of the background texels next to the one it shows."""

    def __init__(self, source, region, window=500):
        width, height, rows = read_png(os.path.join(source, "resources", "background.png"))
        left = window - width * SCALE[0]
        top = window - height * SCALE[1]
        self.region = region
        x0, y0, w, h = region
        self.near = []
        for y in range(h):
            v = int((y0 + y + 0.5 - top) / SCALE[1])
            for x in range(w):
                u = int((x0 + x + 0.5 - left) / SCALE[0])
                self.near.append(frozenset(
                    rows[j][i * 3:i * 3 + 3]
                    for j in range(max(0, v - 1), min(height, v + 2))
                    for i in range(max(0, u - 1), min(width, u + 2))))

    def drawn(self, rgb):
        """[(x, y)] in window pixels of the pixels of a capture of the region (raw RGB bytes)
        that are not bare background."""
        x0, y0, w, _ = self.region
        near = self.near
        return [(x0 + k % w, y0 + k // w) for k in range(len(near))
                if rgb[3 * k:3 * k + 3] not in near[k]]


def write_png(path, width, height, rgb):
    """Writes raw RGB bytes as an 8-bit RGB PNG."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
