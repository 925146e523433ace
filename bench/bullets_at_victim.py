"""At the hits the shooter's copy counts, does the victim's window draw a bullet at its
soldier, and do the two windows draw the same bullet in the same place? Network play on two
hosts, each copy on an X server of its own, the victim walking up and down across the line
of fire, with the fire button held and with single shots, at several delays each way.

The server (the shooter) runs in the tool's network namespace with --server on the sandbox's
X server; the client (the victim) on a second host joining it over a veth link
(gravelab.hosts), on a second X server, so that both players act at once: the shooter's
pointer and button on the one, the victim's keys and pointer on the other. The link delays
every datagram by the delay each way. At the start of each match (the first, and each after R
in the shooter's window, which puts both soldiers back at their spawns) the shooter's soldier
walks to the left edge of the field and the victim's to x 150 (--victim-x); the shooter aims
along row 250
while the victim walks up and down across it, turning at random moments (every 0.15 to 0.6 s)
and always within 70 px of the row.

Meanwhile a band of 80 rows around the line of fire is read from each window as often as its
X server answers (XGetImage, each look timed halfway through its request; a look whose request
took longer than a frame, an X server held up, tells no moment and is not used; a look that
shows the same picture as the one before is kept once). In a look a bullet
is a group of pixels of the bullet art's own colours (the art is drawn unscaled and turned by
90 degrees, so its texels keep their colours), and the victim's soldier is the pixels of the
soldiers' art colours, or those colours under the hit flash, right of x 80 (the shooter
stands left of it), at least 25 px across. Neither palette shares a colour with the other or
with the background.

  counted hits      datagrams of the server whose count of the client's soldier fell, by 50
                    a hit, between the server's previous datagram and this one, timed by
                    their stamps (the server's clock), put on ours at the least lag at which
                    the link's observer saw one leave (its thread is sometimes held up, tens
                    of ms). Network play builds a datagram after the frame's shooting phase
                    and stamps it then, so the hits it reports were counted in the frames
                    since the one of the datagram before, and the shooter's window shows each
                    from the end of its frame to the end of the next: the hit's span runs
                    from a frame after the earlier stamp to a frame after the later one. The
                    shares below count only the hits with a look of the victim's window in
                    their span;
  at the hit        the share of counted hits at which a look of the victim's window in that
                    span draws a bullet touching the victim's soldier or within 10 px of it
                    (the gap between the two boxes of pixels);
  within 1 frame    the same, the span widened by a frame each way;
  closest approach  the share of counted hits at which some bullet came within 10 px of the
                    soldier in the victim's window within 6 frames either side of the hit: the
                    bullet that hit, drawn a little early or late;
  distance          for each look of the victim's window, each bullet it draws against the
                    nearest bullet the shooter's window draws at that moment (its looks just
                    before and just after, at most 12 ms apart, showing the same drawing):
                    median and 90th percentile, in px along the line of fire;
  soldier apart     at each counted hit, how far apart the two windows draw the victim's
                    soldier (the centres of its pixels in the band, over the victim's looks in
                    the hit's span, each against the shooter's look nearest it): the median
                    over the hits, and how many of the hits missed at the hit had it more than
                    10 px apart. The shooter's copy hits the soldier where its window draws it,
                    up to a one-way delay behind the victim's own walk: such a miss is that
                    delay, not the bullet's placement.
  misses by kind    for each miss at the hit, the bullet that hit (in the datagram that
                    counted it, the one nearest the victim, followed back to the first datagram
                    that listed it): that datagram had not yet arrived at the victim's copy
                    (sent plus the link's delay) by the span's end; or the victim's window
                    showed no new picture for over 2.5 frames around the span (held up); or
                    the datagram had arrived but the window first drew the bullet after the
                    span; or the two windows drew the victim over 10 px apart; or none of these
                    (other). Also the share at the hit of the hits whose bullet's first
                    datagram arrived a frame or more before the span's end, how long after that
                    datagram arrives the victim's copy reads it (its own datagrams echo the
                    newest stamp it has read and how long it has held it) and how long after
                    it arrives the victim's window first draws the bullet.
  --keep-misses DIR for each miss, DIR/MODE-DELAY-N.txt (the timeline: the datagrams and what
                    each look of both windows showed, ms from the span's start) and the
                    distinct pictures of each window around it, cropped, one under the other
                    (N-victim.png, N-shooter.png; a red bar under those first seen in the span).

Usage, from the project root, after scripts/build.sh build:
    /usr/bin/python3 -m bench.bullets_at_victim [--delays 0,25,50] [--seconds 40]
        [--victim-x 150] [--built-before-shooting] [--keep-misses DIR]
Needs numpy (Debian's python3-numpy). Figures only; exits 0 whatever they are (1 when a match
could not be played).
"""

import bisect
import dataclasses
import os
import random
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

from gravelab import hosts, picture, sandbox, sight, wire
from gravelab.constants import DAMAGE, FULL_HEALTH, HOST_A, PARK, WINDOW_SIZE
from gravelab.game import Game
from gravelab.suite import until

ROW = 250
SHOOTER_X = 40          # at most: the shooter's soldier stands at the left edge
VICTIM_X = 150          # at most
SWAY = 70               # px the victim walks up or down from the row, at most
HALF_BAND = 40
SHOOTER_COLUMNS = 80    # the shooter's soldier stands left of this column
SOLDIER_REACH = 35      # px from the middle of a soldier's pixels to its farthest, turned
NEAR = 10               # px: a bullet this close to the soldier counts as drawn at it
FRAME = 1 / 60
# How long after a datagram's stamp the shooter's window starts to show the frame that sent it:
# the datagram is built after that frame's hits are counted, just before it is drawn, and the
# picture stays till the end of the next frame's work.
SHOWN_AFTER_STAMP = FRAME
SINGLE_GAP = 0.6        # s between single shots: one bullet in flight at a time
PAIRED_WITHIN = 0.012   # s: the shooter's looks around a victim's look at most this far apart
SAME_BULLET = 100       # px: two windows' bullets farther apart are not the same one


def add_arguments(parser):
    parser.add_argument("--delays", default="0,25,50", help="one-way delays in ms")
    parser.add_argument("--seconds", type=float, default=40,
                        help="seconds of shooting in each mode and delay")
    parser.add_argument("--victim-x", type=int, default=VICTIM_X,
                        help="x where the victim walks up and down (the shooter stands at "
                             "the left edge)")
    parser.add_argument("--built-before-shooting", action="store_true",
                        help="for a build that builds its datagram before the frame's shooting "
                             "phase (before datagrams left in the frame that fired): a hit's span "
                             "is then between the two stamps themselves")
    parser.add_argument("--keep-misses", metavar="DIR",
                        help="for each hit with no bullet drawn at the victim, save both "
                             "windows' pictures around it (PNG) and a timeline (text) here")


def _palette(source, *names):
    keys = set()
    for name in names:
        w, h, rows = picture.read_png(os.path.join(source, "resources", name), alpha=True)
        for y in range(h):
            for x in range(w):
                r, g, b, a = rows[y][4 * x:4 * x + 4]
                if a == 255:
                    keys.add((r << 16) | (g << 8) | b)
    return keys


def palettes(source):
    """(bullet colours, soldier colours with and without the hit flash), as 24-bit keys."""
    bullet = _palette(source, "bullet_1.png")
    soldier = _palette(source, "Soldier 1/soldier1_gun.png", "Survivor 1/survivor1_gun.png")
    # Under the hit flash the art is drawn again over itself, tinted (230, 40, 40), added;
    # a unit either way for the rounding.
    flashed = set()
    for k in soldier:
        r, g, b = k >> 16, (k >> 8) & 255, k & 255
        base = (r + r * 230 // 255, g + g * 40 // 255, b + b * 40 // 255)
        for dr in (-1, 0, 1):
            for dg in (-1, 0, 1):
                for db in (-1, 0, 1):
                    c = [min(255, max(0, v + d)) for v, d in zip(base, (dr, dg, db))]
                    flashed.add((c[0] << 16) | (c[1] << 8) | c[2])
    flashed -= bullet
    return (np.array(sorted(bullet), dtype=np.int32),
            np.array(sorted(soldier | flashed), dtype=np.int32))


class SecondDisplay:
    """Host B's own X server: its display, input and windows through xdotool, and looks."""

    def __init__(self, lab):
        self.process, self.name = sandbox.start_xvfb()
        lab.children.append(self.process)
        self.env = dict(os.environ, DISPLAY=self.name)
        self.screen = sight.Screen(self.name)
        self.held = set()

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                       capture_output=True, timeout=10)

    def window(self, timeout=20):
        def found():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                "^Gravelock : Multiplayer$"], env=self.env,
                               capture_output=True, text=True, timeout=10)
            return [int(w) for w in r.stdout.split()]
        wid = until(found, timeout, "the client's window on the second X server")[0]

        def at_corner():
            # The game places its window itself once its first frame is drawn: moved again
            # until it stays.
            self.xdotool("windowmove", wid, 0, 0)
            time.sleep(0.5)
            r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)],
                               env=self.env, capture_output=True, text=True, timeout=10)
            return "X=0\n" in r.stdout and "Y=0\n" in r.stdout
        until(at_corner, timeout, "the client's window in the second screen's corner")
        return wid

    def keydown(self, key):
        if key not in self.held:
            self.xdotool("keydown", key)
            self.held.add(key)

    def keyup(self, key):
        if key in self.held:
            self.xdotool("keyup", key)
            self.held.discard(key)

    def release(self):
        for key in list(self.held):
            self.keyup(key)


class Looks(threading.Thread):
    """Reads a band of a window as often as its X server answers."""

    def __init__(self, screen, wid, region):
        super().__init__(daemon=True)
        self.screen, self.wid, self.region = screen, wid, region
        self.looks = []
        self.short = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            grab = self.screen.grab(self.wid, self.region)
            if grab is not None and len(grab.rgb) == self.region[2] * self.region[3] * 3:
                rgb = grab.rgb
                if self.looks and self.looks[-1][1] == rgb:
                    rgb = self.looks[-1][1]     # the same picture again: kept once
                self.looks.append((grab.time, rgb, grab.spread))
            elif grab is not None:
                self.short += 1
                self.wrong = (len(grab.rgb), grab.region)

    def stop(self):
        self.stopping.set()
        self.join()


class Sway(threading.Thread):
    """Walks the victim up and down across the row, turning at random moments."""

    def __init__(self, second, feed, seed):
        super().__init__(daemon=True)
        self.second, self.feed = second, feed
        self.random = random.Random(seed)
        self.stopping = threading.Event()

    def run(self):
        key = "w"
        try:
            self.second.xdotool("mousemove", WINDOW_SIZE - 5, 480)
            while not self.stopping.is_set():
                y = self.feed.fresh().y
                if y < ROW - SWAY + 15:
                    key = "s"
                elif y > ROW + SWAY - 15:
                    key = "w"
                elif self.random.random() < 0.5:
                    key = "w" if key == "s" else "s"
                self.second.keyup("w" if key == "s" else "s")
                self.second.keydown(key)
                end = time.monotonic() + self.random.uniform(0.15, 0.6)
                while time.monotonic() < end and not self.stopping.is_set():
                    y = self.feed.fresh().y
                    if (key == "w" and y < ROW - SWAY) or (key == "s" and y > ROW + SWAY):
                        break
                    time.sleep(0.01)
        finally:
            self.second.release()

    def stop(self):
        self.stopping.set()
        self.join()


def things(rgb, bullet_keys, soldier_keys, width, height, with_soldier):
    """([(left, right, top, bottom)] of the bullets, the soldier's box or None) in a look."""
    a = np.frombuffer(rgb, dtype=np.uint8).reshape(height, width, 3).astype(np.int32)
    keys = (a[:, :, 0] << 16) | (a[:, :, 1] << 8) | a[:, :, 2]
    bullet = np.isin(keys, bullet_keys)
    columns = np.flatnonzero(bullet.any(axis=0))
    bullets = []
    if columns.size:
        groups = np.split(columns, np.flatnonzero(np.diff(columns) > 6) + 1)
        for g in groups:
            rows = np.flatnonzero(bullet[:, g[0]:g[-1] + 1].any(axis=1))
            if bullet[:, g[0]:g[-1] + 1].sum() >= 15:
                bullets.append((int(g[0]), int(g[-1]), int(rows[0]), int(rows[-1])))
    soldier = None
    if with_soldier:
        mask = np.isin(keys[:, SHOOTER_COLUMNS:], soldier_keys)
        if mask.sum() >= 40:
            ys, xs = np.nonzero(mask)
            # A stray pixel elsewhere that happens to have such a colour (the edge of a bullet
            # blended with the ground) is not the soldier: only what lies around the middle of
            # its pixels counts.
            mx, my = np.median(xs), np.median(ys)
            keep = (np.abs(xs - mx) <= SOLDIER_REACH) & (np.abs(ys - my) <= SOLDIER_REACH)
            xs, ys = xs[keep], ys[keep]
            # Across, the soldier's art is never narrower than this, whichever way it turns.
            if xs.size >= 40 and xs.max() - xs.min() >= 25:
                soldier = (int(xs.min()) + SHOOTER_COLUMNS, int(xs.max()) + SHOOTER_COLUMNS,
                           int(ys.min()), int(ys.max()))
    return bullets, soldier


def gap(a, b):
    """The gap between two boxes (left, right, top, bottom), 0 when they touch or overlap."""
    dx = max(0, max(a[0], b[0]) - min(a[1], b[1]) - 1)
    dy = max(0, max(a[2], b[2]) - min(a[3], b[3]) - 1)
    return (dx * dx + dy * dy) ** 0.5


def walk_to(press, release, feed, there, what, timeout=8):
    press()
    try:
        if feed.wait(there, feed.mark(), timeout=timeout) is None:
            raise RuntimeError("the soldier did not reach %s" % what)
    finally:
        release()


def place(lab, second, match, victim_x):
    """The shooter to the left edge, the victim to x victim_x, both near the row."""
    server = match.server
    lab.pointer(*PARK)

    def server_keys(key):
        return (lambda: (lab.keydown(key), server.pointer(WINDOW_SIZE // 2, ROW)),
                lambda: (lab.pointer(*PARK), lab.keyup(key)))

    def client_keys(key):
        return (lambda: (second.keydown(key), second.xdotool("mousemove", WINDOW_SIZE // 2, ROW)),
                lambda: (second.xdotool("mousemove", 1200, 650), second.keyup(key)))

    walk_to(*server_keys("a"), match.server_feed, lambda r: r.x <= SHOOTER_X, "the left edge")
    x = match.client_feed.fresh().x
    if x > victim_x:
        walk_to(*client_keys("a"), match.client_feed, lambda r: r.x <= victim_x,
                "x %d" % victim_x)
    elif x < victim_x - 5:
        walk_to(*client_keys("d"), match.client_feed, lambda r: r.x >= victim_x - 5,
                "x %d" % victim_x)


def play_match(lab, second, match, held, seconds_left, seed):
    """One match: the victim sways, the shooter fires along the row until the victim falls
    (or the time is up). Returns (the server's reports, looks of each window)."""
    box = (0, ROW - HALF_BAND, WINDOW_SIZE, 2 * HALF_BAND)
    shooter_looks = Looks(lab.screen, match.server.wid, box)
    victim_looks = Looks(second.screen, match.client.wid, box)
    sway = Sway(second, match.client_feed, seed)
    feed = match.server_feed
    start = feed.mark()
    client_start = match.client_feed.mark()
    dead = lambda r: r.enemy_health <= 0  # noqa: E731
    sway.start()
    shooter_looks.start()
    victim_looks.start()
    deadline = time.monotonic() + seconds_left
    try:
        time.sleep(0.3)
        match.server.pointer(WINDOW_SIZE - 5, ROW)
        if held:
            lab.mousedown()
            feed.wait(dead, start, timeout=max(0.1, deadline - time.monotonic()))
        else:
            while (feed.wait(dead, start, timeout=0) is None
                   and time.monotonic() < deadline):
                lab.mousedown()
                time.sleep(0.05)
                lab.mouseup()
                time.sleep(SINGLE_GAP)
    finally:
        lab.mouseup()
        lab.pointer(*PARK)
        time.sleep(0.3)
        sway.stop()
        shooter_looks.stop()
        victim_looks.stop()
    if shooter_looks.short or victim_looks.short:
        print("  looks of the wrong size left out: shooter %d, victim %d %s"
              % (shooter_looks.short, victim_looks.short, getattr(victim_looks, "wrong", "")),
              file=sys.stderr)
    client_sent = [(d.time, wire.decode_client(d.data, lenient=True))
                   for d in match.sent.since(client_start) if match.is_client_send(d)]
    return (feed.since(start), match.client_feed.since(client_start), client_sent,
            shooter_looks.looks, victim_looks.looks)


def new_match(lab, match):
    index = match.server_feed.mark()
    lab.keydown("r")
    match.server.pointer(WINDOW_SIZE // 2, 100)
    try:
        fresh = lambda r: r.enemy_health == FULL_HEALTH  # noqa: E731
        if match.server_feed.wait(fresh, index, timeout=3) is None:
            raise RuntimeError("no new match after R")
    finally:
        lab.pointer(*PARK)
        lab.keyup("r")
    time.sleep(0.3)


def hit_bullet(reports, k, client_reports, victim_x):
    """(the first of the server's datagrams that listed the bullet that made the hit counted
    in reports[k], or None; the victim's place as its own copy sent it last before then)."""
    mine = [c for c in client_reports if c.time <= reports[k].time]
    vx = mine[-1].x if mine else victim_x
    vy = mine[-1].y if mine else ROW
    # In the datagram that counted it, the bullet nearest the victim; then back through the
    # datagrams while one lists it a step or more further back.
    near = [b[0] for b in reports[k].bullets if vx - 70 <= b[0] <= vx + 90]
    if not near:
        return None, vx, vy
    x = min(near, key=lambda bx: abs(bx - vx))
    first = k
    for j in range(k - 1, -1, -1):
        back = [b[0] for b in reports[j].bullets if b[0] < x - 5]
        if not back:
            break
        x = max(back)
        first = j
    return reports[first], vx, vy


def read_times(client_sent):
    """{stamp of a server datagram: when the client read it, on our clock}, from the client's
    own datagrams: each echoes the newest server stamp it has read and how long it has held
    it, on its clock, put on ours at the least lag at which the link's observer saw one leave.
    A server datagram that was not the newest at any of the client's sends is not there."""
    sent = [(t, c.net_play) for t, c in client_sent if c is not None and c.net_play]
    if not sent:
        return {}
    lag = min(t - n.sent_at / 1000 for t, n in sent)
    read = {}
    for _, n in sent:
        if n.held_for >= 0:
            read.setdefault(n.echo, (n.sent_at - n.held_for) / 1000 + lag)
    return read


def first_drawn(victim, listed, vx):
    """When the victim's window first drew a bullet short of (or at) the victim after the
    datagram `listed` left, or None."""
    if listed is None:
        return None
    for t, bullets, _ in victim:
        if t >= listed.time and any(b[0] <= vx + 60 for b in bullets):
            return t
    return None


MISS_KINDS = ("bullet's first datagram not yet arrived", "victim's window held up",
              "arrived, not yet drawn", "soldier over 10 px apart", "other",
              "no bullet near the victim in the datagram")
HELD_UP = 2.5 * FRAME   # s: a window that shows no new picture for longer is held up


def miss_kind(arrives, shown, lo, hi, apart, still):
    """Why the victim's window drew no bullet at its soldier at a hit counted between lo and
    hi: the datagram that first listed the bullet had not arrived yet, or the window showed no
    new picture for `still` s over the span, or it had not drawn the bullet yet, or the two
    windows drew the victim apart; else unexplained."""
    if arrives is None:
        return MISS_KINDS[5]
    if arrives > hi:
        return MISS_KINDS[0]
    if still > HELD_UP:
        return MISS_KINDS[1]
    if shown is None or shown > hi:
        return MISS_KINDS[2]
    if apart is not None and apart > NEAR:
        return MISS_KINDS[3]
    return MISS_KINDS[4]


def longest_still(looks, lo, hi):
    """The longest time, in s, that a window showed the same picture, over the pictures it
    showed between lo and hi (looks of one picture in a row share its bytes)."""
    changes = [t for k, (t, rgb, _) in enumerate(looks)
               if k == 0 or rgb is not looks[k - 1][1]]
    k = max(0, bisect.bisect_right(changes, lo) - 1)
    longest = 0.0
    while k + 1 < len(changes) and changes[k] <= hi:
        longest = max(longest, changes[k + 1] - changes[k])
        k += 1
    return longest


STRIP_WIDTH = 270   # px of the band, most of them left of the victim, whence the bullets come


def strip(path, frames, lo, hi, victim_x):
    """The distinct pictures of a window around a hit, one under the other, each above a bar:
    red for a picture first seen between lo and hi, grey otherwise."""
    x0 = int(max(0, min(WINDOW_SIZE - STRIP_WIDTH, victim_x - 200)))
    w, h = STRIP_WIDTH, 2 * HALF_BAND
    out = bytearray()
    for t, rgb in frames:
        for y in range(h):
            row = (y * WINDOW_SIZE + x0) * 3
            out += rgb[row:row + 3 * w]
        bar = b"\xdc\x14\x14" if lo <= t <= hi else b"\x80\x80\x80"
        out += bar * (3 * w)
    if frames:
        picture.write_png(path, w, len(frames) * (h + 3), bytes(out))


class Figures:
    def __init__(self, delay=0, keep=None, label="", victim_x=VICTIM_X,
                 shown_after_stamp=SHOWN_AFTER_STAMP):
        self.shown_after_stamp = shown_after_stamp
        self.counted = self.at_hit = self.within_frame = self.closest = 0
        self.judged = 0         # counted hits with a look of the victim's window in their span
        self.unseen = 0         # counted hits without one
        self.drawable = 0       # judged hits whose bullet's first datagram arrived a frame
        self.drawable_at_hit = 0    # before the span's end, and those with a bullet at the hit
        self.news_lag = []      # s: a hitting bullet's first datagram's arrival to its drawing
        self.read_lag = []      # s: from its arrival to when the victim's copy read it
        self.news_seen = set()
        self.victim_x = victim_x
        self.distances = []
        self.offsets = []       # per counted hit: the victim between the two windows, px
        self.missed_apart = 0   # hits missed at the hit with the victim over NEAR px apart
        self.looks = [0, 0]
        self.seconds = 0.0
        self.delay = delay / 1000
        self.keep, self.label = keep, label
        self.misses = 0         # misses at the hit seen so far, for the names of kept files
        self.kinds = {}         # what each miss at the hit was (see miss_kind)
        self.capture_lag = []   # s: a server datagram's capture after its stamp, least 0

    def add(self, reports, client_reports, client_sent, shooter_looks, victim_looks, bullet_keys,
            soldier_keys):
        if not reports:
            return
        h, w = 2 * HALF_BAND, WINDOW_SIZE
        # A look whose request took longer than a frame tells no moment (an X server held up).
        victim_looks = [look for look in victim_looks if look[2] <= FRAME]
        shooter_looks = [look for look in shooter_looks if look[2] <= FRAME]
        found = {}      # what a picture shows, by the picture (a repeated one is kept once)

        def seen(rgb):
            if id(rgb) not in found:
                found[id(rgb)] = things(rgb, bullet_keys, soldier_keys, w, h, True)
            return found[id(rgb)]

        victim = [(t, *seen(rgb)) for t, rgb, _ in victim_looks]
        shooter_all = [(t, *seen(rgb)) for t, rgb, _ in shooter_looks]
        shooter = [(t, bullets) for t, bullets, _ in shooter_all]
        self.looks[0] += len(shooter)
        self.looks[1] += len(victim)
        if victim:
            self.seconds += victim[-1][0] - victim[0][0]
        # The server's datagrams timed by their stamps (its clock), at the least lag at which
        # the link's observer saw one leave: the observer's thread is sometimes held up.
        lag0 = min(r.time - r.stamp / 1000 for r in reports)
        captured = [r.time - r.stamp / 1000 - lag0 for r in reports]
        self.capture_lag += captured
        reports = [dataclasses.replace(r, time=r.stamp / 1000 + lag0) for r in reports]
        read = read_times(client_sent)

        def near_at(lo, hi):
            best = None
            for t, bullets, soldier in victim:
                if lo <= t <= hi and soldier is not None:
                    for b in bullets:
                        g = gap(b, soldier)
                        best = g if best is None else min(best, g)
            return best

        shooter_times = [t for t, _, _ in shooter_all]

        def soldier_offset(lo, hi):
            """The median distance between the centres of the victim's soldier as the two
            windows draw it, over the victim's looks in the span and the shooter's look
            nearest each (within half a frame)."""
            found = []
            for t, _, mine in victim:
                if not lo <= t <= hi or mine is None:
                    continue
                k = bisect.bisect_left(shooter_times, t)
                near = [j for j in (k - 1, k) if 0 <= j < len(shooter_all)
                        and abs(shooter_times[j] - t) <= FRAME / 2]
                if not near:
                    continue
                theirs = shooter_all[min(near, key=lambda j: abs(shooter_times[j] - t))][2]
                if theirs is None:
                    continue
                found.append((((mine[0] + mine[1]) - (theirs[0] + theirs[1])) ** 2
                              + ((mine[2] + mine[3]) - (theirs[2] + theirs[3])) ** 2) ** 0.5 / 2)
            return statistics.median(found) if found else None

        for i, (before, now) in enumerate(zip(reports, reports[1:])):
            fell = (before.enemy_health - now.enemy_health) // DAMAGE
            if fell <= 0:
                continue
            self.counted += fell
            lo, hi = before.time + self.shown_after_stamp, now.time + self.shown_after_stamp
            listed, vx, vy = hit_bullet(reports, i + 1, client_reports, self.victim_x)
            arrives = listed.time + self.delay if listed is not None else None
            taken = read.get(listed.stamp) if listed is not None else None
            if taken is not None and arrives is not None:
                self.read_lag.append(taken - arrives)
            shown = first_drawn(victim, listed, vx)
            if shown is not None and listed.time not in self.news_seen:
                self.news_seen.add(listed.time)
                self.news_lag.append(shown - arrives)
            if not any(lo <= t <= hi for t, _, _ in victim):
                self.unseen += fell     # the victim's X server did not answer in the span
                continue
            self.judged += fell
            drawable = arrives is not None and arrives + FRAME <= hi
            if drawable:
                self.drawable += fell
            missed = False
            for wide, attr in ((0, "at_hit"), (FRAME, "within_frame"), (6 * FRAME, "closest")):
                g = near_at(lo - wide, hi + wide)
                if g is not None and g <= NEAR:
                    setattr(self, attr, getattr(self, attr) + fell)
                    if attr == "at_hit" and drawable:
                        self.drawable_at_hit += fell
                elif attr == "at_hit":
                    missed = True
            apart = soldier_offset(lo, hi)
            if apart is not None:
                self.offsets += [apart] * fell
            if missed:
                if apart is not None and apart > NEAR:
                    self.missed_apart += fell
                self.miss(reports, i + 1, client_reports, victim, shooter_all, victim_looks,
                          shooter_looks, fell, apart, captured, listed, arrives, shown, vx, vy,
                          taken)

        times = [t for t, _ in shooter]
        for t, bullets, _ in victim:
            k = bisect.bisect_left(times, t)
            if k == 0 or k >= len(shooter) or not bullets:
                continue
            (t0, b0), (t1, b1) = shooter[k - 1], shooter[k]
            if t1 - t0 > PAIRED_WITHIN or b0 != b1 or not b0:
                continue
            for b in bullets:
                if b[0] > WINDOW_SIZE - 30:
                    continue        # leaving the window: part of it shows
                centre = (b[0] + b[1]) / 2
                d = min(abs(centre - (s[0] + s[1]) / 2) for s in b0)
                if d <= SAME_BULLET:
                    self.distances.append(d)

    def miss(self, reports, k, client_reports, victim, shooter_all, victim_looks, shooter_looks,
             fell, apart, captured, listed, arrives, shown, vx, vy, taken):
        """A counted hit at which the victim's window drew no bullet at its soldier: what it
        was (miss_kind), and with --keep-misses its looks and timeline."""
        before, now = reports[k - 1], reports[k]
        lo, hi = before.time + self.shown_after_stamp, now.time + self.shown_after_stamp
        still = longest_still(victim_looks, lo, hi)
        kind = miss_kind(arrives, shown, lo, hi, apart, still)
        self.kinds[kind] = self.kinds.get(kind, 0) + fell
        self.misses += 1
        if self.keep is None:
            return
        name = os.path.join(self.keep, "%s-%03d" % (self.label, self.misses))
        span = (lo - 5 * FRAME, hi + 5 * FRAME)
        lines = ["miss %s: %s; counted %d; span %.1f ms (the two datagrams seen on the link "
                 "%.1f and %.1f ms later than their stamps tell)"
                 % (name, kind, fell, 1000 * (hi - lo), 1000 * captured[k - 1],
                    1000 * captured[k]),
                 "times in ms from the datagram before the one that counted the hit",
                 "victim (own copy) at %.1f, %.1f; soldier apart between windows (median): %s; "
                 "the victim's window showed one picture for up to %.1f ms"
                 % (vx, vy, "–" if apart is None else "%.1f px" % apart, 1000 * still),
                 "bullet first listed: %s; arrives %s; read by the victim's copy %s; first drawn "
                 "by the victim's window: %s"
                 % ("–" if listed is None else "%.1f" % (1000 * (listed.time - lo)),
                    "–" if arrives is None else "%.1f" % (1000 * (arrives - lo)),
                    "–" if taken is None else "%.1f" % (1000 * (taken - lo)),
                    "–" if shown is None else "%.1f" % (1000 * (shown - lo))),
                 "", "server datagrams (t, stamp, count of the victim, bullets):"]
        for r in reports:
            if span[0] - 0.15 <= r.time <= span[1]:
                lines.append("  %8.1f %8d %4d %s" % (1000 * (r.time - lo), r.stamp,
                                                   r.enemy_health,
                                                   [(round(x), round(y)) for x, y, _ in r.bullets]))
        lines.append("client datagrams (t, x, y):")
        for c in client_reports:
            if span[0] - 0.1 <= c.time <= span[1]:
                lines.append("  %8.1f %6.1f %6.1f" % (1000 * (c.time - lo), c.x, c.y))
        for title, things_of, looks in (("victim's window", victim, victim_looks),
                                        ("shooter's window", shooter_all, shooter_looks)):
            lines.append("%s looks (t, spread, frame, bullets (l, r, t, b), soldier):" % title)
            frames, last = [], None
            for (t, bullets, soldier), (_, rgb, spread) in zip(things_of, looks):
                if not span[0] <= t <= span[1]:
                    continue
                if rgb != last:
                    frames.append((t, rgb))
                    last = rgb
                lines.append("  %8.1f %5.1f %3d %s %s" % (1000 * (t - lo), 1000 * spread,
                                                        len(frames) - 1, bullets, soldier))
            strip(name + ("-victim.png" if looks is victim_looks else "-shooter.png"),
                  frames, lo, hi, vx)
        with open(name + ".txt", "w") as f:
            f.write("\n".join(lines) + "\n")

    def row(self, mode, delay):
        def share(n):
            return "%d (%.0f%%)" % (n, 100.0 * n / self.judged) if self.judged else "–"
        d = sorted(self.distances)
        med = statistics.median(d) if d else float("nan")
        p90 = d[int(0.9 * (len(d) - 1))] if d else float("nan")
        offset = statistics.median(self.offsets) if self.offsets else float("nan")
        return ("| %s | %d ms | %d | %d | %s | %s | %s | %.1f | %.1f | %d | %.1f | %d of %d |"
                % (mode, delay, self.counted, self.judged, share(self.at_hit),
                   share(self.within_frame), share(self.closest), med, p90, len(d), offset,
                   self.missed_apart, self.judged - self.at_hit))

    def miss_row(self, mode, delay):
        kinds = [self.kinds.get(k, 0) for k in MISS_KINDS]
        def spread(values):
            v = sorted(values)
            return ("%.0f | %.0f" % (1000 * statistics.median(v), 1000 * v[int(0.9 * (len(v) - 1))])
                    if v else "– | –")
        drawable = ("%d of %d (%.0f%%)" % (self.drawable_at_hit, self.drawable,
                                           100.0 * self.drawable_at_hit / self.drawable)
                    if self.drawable else "–")
        return ("| %s | %d ms | %d | %s | %s | %s | %s |"
                % (mode, delay, self.judged - self.at_hit, " | ".join(str(k) for k in kinds),
                   drawable, spread(self.read_lag), spread(self.news_lag)))


HEADER = ("| mode | delay each way | counted hits | with a look of the victim's window in their "
          "span | bullet within 10 px at the hit | within ±1 frame "
          "| closest approach within 10 px (±6 frames) "
          "| distance between the windows: median (px) | 90th percentile (px) "
          "| bullet pairs | victim's soldier between the windows at the hits: median (px) "
          "| misses at the hit with the soldier over 10 px apart between the windows |"
          "\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

MISS_HEADER = ("| mode | delay each way | misses at the hit | " + " | ".join(MISS_KINDS)
               + " | bullet within 10 px at the hits whose bullet's first datagram arrived a "
               "frame or more before the span's end | the victim's copy reads a hitting "
               "bullet's first datagram after it arrives: median (ms) | 90th percentile (ms) "
               "| its window first draws the bullet after the datagram arrives: median (ms) "
               "| 90th percentile (ms) |"
               "\n|---|---:|---:|" + "---:|" * len(MISS_KINDS) + "---:|---:|---:|---:|---:|")


def main(lab):
    delays = [int(d) for d in lab.args.delays.split(",")]
    bullet_keys, soldier_keys = palettes(lab.source)
    second = SecondDisplay(lab)
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    lab.pointer(*PARK)
    match.start_server()
    client = Game(lab, None, argv=link.b.command([lab.game_binary, "--join", HOST_A],
                                                 cwd=lab.source),
                  cwd=lab.source, env=second.env)
    client.role, client.host = "c", link.b
    match.client = client
    match.client_window_at = time.monotonic()
    match.client_port = None
    client.wid = second.window()
    client.window_open = True
    geometry = subprocess.run(["xdotool", "getwindowgeometry", str(client.wid)], env=second.env,
                              capture_output=True, text=True).stdout
    print("the client's window on %s: %s" % (second.name, " ".join(geometry.split())),
          file=sys.stderr)
    if not match.wait_talking(10):
        print("the copies did not talk")
        return 1
    load = os.getloadavg()
    print("load average at the start: %.2f %.2f %.2f" % load, file=sys.stderr)
    rows = []
    miss_rows = []
    seed = 1
    keep = lab.args.keep_misses
    if keep:
        keep = os.path.abspath(keep)
        os.makedirs(keep, exist_ok=True)
    for delay in delays:
        held_link = link.impair(delay) if delay else None
        try:
            time.sleep(3.5)          # a clock exchange at this delay
            for mode, held in (("fire button held", True), ("single shots", False)):
                figures = Figures(delay, keep, "%s-%dms" % ("held" if held else "single",
                                                            delay), lab.args.victim_x,
                                  0 if lab.args.built_before_shooting else SHOWN_AFTER_STAMP)
                spent = 0.0
                while spent < lab.args.seconds:
                    place(lab, second, match, lab.args.victim_x)
                    began = time.monotonic()
                    reports, c_reports, c_sent, s_looks, v_looks = play_match(
                        lab, second, match, held, lab.args.seconds - spent, seed)
                    seed += 1
                    spent += time.monotonic() - began
                    figures.add(reports, c_reports, c_sent, s_looks, v_looks, bullet_keys,
                                soldier_keys)
                    if reports and min(r.enemy_health for r in reports) <= 0:
                        new_match(lab, match)
                print(figures.row(mode, delay), file=sys.stderr, flush=True)
                print("  looks a second: shooter %.0f, victim %.0f"
                      % (figures.looks[0] / max(1e-9, figures.seconds),
                         figures.looks[1] / max(1e-9, figures.seconds)), file=sys.stderr)
                rows.append(figures.row(mode, delay))
                miss_rows.append(figures.miss_row(mode, delay))
                print(miss_rows[-1], file=sys.stderr, flush=True)
                lag = sorted(figures.capture_lag)
                if lag:
                    print("  server datagrams captured after their stamp (ms, least 0): "
                          "median %.1f, 90th percentile %.1f, most %.1f"
                          % (1000 * statistics.median(lag), 1000 * lag[int(0.9 * (len(lag) - 1))],
                             1000 * lag[-1]), file=sys.stderr)
        finally:
            if held_link is not None:
                held_link.remove()
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)
    print()
    print(HEADER)
    for r in rows:
        print(r)
    print()
    print(MISS_HEADER)
    for r in miss_rows:
        print(r)
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.splitlines()[0])
