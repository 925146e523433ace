"""At the hits the shooter's copy counts, does the victim's window draw a bullet at its
soldier? Network play on two hosts, 50 ms each way, with the fire button held and with single
shots.

The server runs in the tool's network namespace with --server, the client on a second host
joining it over a veth link that delays every datagram by 50 ms each way (gravelab.hosts). The
server's soldier walks to the left edge of the field and the client's (the victim) to x 150 on
the same row, facing right and standing still; the server fires along the row, so that each
bullet hits the victim after about 5 frames and then flies on for about 25 frames more, past
the moment the next shot of a held button hits (20 frames later): the case in which a window
that drew only the first bullet in flight showed the old bullet far off and not the one that
hits.

While the server fires, a box of 120 x 120 pixels around the victim in the client's window is
read from the X server as often as it answers (hundreds of looks a second). The victim's drawn
footprint is what differs from the bare ground in a look before any shot; a look draws a bullet
at the soldier when it changes pixels (against that look) in the ring within NEAR px of the
footprint, outside it (inside it, the hit flash changes the soldier itself). A counted hit is
a datagram of the server whose count of the client's soldier fell; it was counted between the
server's previous datagram and this one (as they leave the server, seen on the link), and the
victim's window drew a bullet at it when a look in that span, widened by a frame each way,
does. Each match ends when the victim falls; R starts the next.

Usage, from the project root, after scripts/build.sh build:
    /usr/bin/python3 -m bench.bullets_at_victim [--matches 5]
Figures only; exits 0 whatever they are (1 when a match could not be played).
"""

import threading
import time

from gravelab import hosts, sandbox
from gravelab.constants import DAMAGE, FULL_HEALTH, PARK, WINDOW_SIZE
from gravelab.picture import Backdrop

DELAY_MS = 50
ROW = 250
SHOOTER_X = 40          # at most: the shooter's soldier stands at the left edge
VICTIM_X = 150          # at most
HALF_BOX = 60
NEAR = 10               # px: a bullet this close to the soldier counts as drawn at it
FRAME = 1 / 60
SINGLE_GAP = 0.6        # s between single shots: one bullet in flight at a time


def add_arguments(parser):
    parser.add_argument("--matches", type=int, default=5, help="matches in each mode")


class Looks(threading.Thread):
    """Reads the box around the victim in its window as often as the X server answers."""

    def __init__(self, lab, game, box):
        super().__init__(daemon=True)
        self.lab, self.game, self.box = lab, game, box
        self.looks = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            grab = self.lab.screen.grab(self.game.wid, self.box)
            if grab is not None:
                self.looks.append((grab.time, grab.rgb))

    def stop(self):
        self.stopping.set()
        self.join()


def ring_of(box, reference, source):
    """Indices of the box's pixels within NEAR px of the soldier's footprint, outside it."""
    _, _, w, h = box
    footprint = _drawn_indices(box, reference, source)
    ring = set()
    for k in footprint:
        x, y = k % w, k // w
        for dy in range(-NEAR, NEAR + 1):
            for dx in range(-NEAR, NEAR + 1):
                if dx * dx + dy * dy <= NEAR * NEAR and 0 <= x + dx < w and 0 <= y + dy < h:
                    ring.add((y + dy) * w + x + dx)
    return sorted(ring - footprint), len(footprint)


def _drawn_indices(box, rgb, source):
    x0, y0, w, _ = box
    return {(y - y0) * w + (x - x0) for x, y in Backdrop(source, box).drawn(rgb)}


def bullet_at_soldier(rgb, reference, ring):
    return sum(1 for k in ring if rgb[3 * k:3 * k + 3] != reference[3 * k:3 * k + 3]) >= 8


def walk(lab, game, feed, key, there, what):
    lab.keydown(key)
    game.pointer(WINDOW_SIZE // 2, ROW)
    try:
        if feed.wait(there, feed.mark(), timeout=6) is None:
            raise RuntimeError("the %s's soldier did not reach %s" % (game.name, what))
    finally:
        lab.pointer(*PARK)
        lab.keyup(key)


def play_match(lab, match, held):
    """The server shoots the client's soldier down; returns the server's reports meanwhile."""
    server, feed = match.server, match.server_feed
    victim = match.client_feed.fresh()
    start = feed.mark()
    dead = lambda r: r.enemy_health <= 0  # noqa: E731
    server.pointer(int(victim.x), int(victim.y))
    try:
        if held:
            lab.mousedown()
            feed.wait(dead, start, timeout=15)
        else:
            deadline = time.monotonic() + 30
            while feed.wait(dead, start, timeout=0) is None and time.monotonic() < deadline:
                lab.mousedown()
                time.sleep(0.05)
                lab.mouseup()
                time.sleep(SINGLE_GAP)
    finally:
        lab.mouseup()
        lab.pointer(*PARK)
    time.sleep(0.3)
    return feed.since(start)


def new_match(lab, match):
    index = match.sent.mark()
    lab.keydown("r")
    match.server.pointer(WINDOW_SIZE // 2, 100)
    try:
        fresh = lambda r: r.enemy_health == FULL_HEALTH  # noqa: E731
        if match.server_feed.wait(fresh, index, timeout=3) is None:
            raise RuntimeError("no new match after R")
    finally:
        lab.pointer(*PARK)
        lab.keyup("r")
    time.sleep(0.5)


def judge(reports, looks, reference, ring):
    """(hits counted, hits with a bullet drawn at the soldier)."""
    counted = drawn = 0
    for before, now in zip(reports, reports[1:]):
        fell = (before.enemy_health - now.enemy_health) // DAMAGE
        if fell <= 0:
            continue
        counted += fell
        lo, hi = before.time - FRAME, now.time + FRAME
        seen = any(bullet_at_soldier(rgb, reference, ring)
                   for t, rgb in looks if lo <= t <= hi)
        drawn += fell if seen else 0
    return counted, drawn


def main(lab):
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    lab.pointer(*PARK)
    match.start_server()
    match.start_client()
    if not match.wait_talking(5):
        print("the copies did not talk")
        return 1
    walk(lab, match.server, match.server_feed, "a", lambda r: r.x <= SHOOTER_X, "the left edge")
    walk(lab, match.client, match.client_feed, "a", lambda r: r.x <= VICTIM_X, "x %d" % VICTIM_X)
    victim = match.client_feed.fresh()
    box = (int(victim.x) - HALF_BOX, int(victim.y) - HALF_BOX, 2 * HALF_BOX, 2 * HALF_BOX)
    results = {}
    with link.impair(DELAY_MS):
        time.sleep(3.5)          # a clock exchange at this delay
        reference = lab.screen.grab(match.client.wid, box).rgb
        ring, footprint = ring_of(box, reference, lab.source)
        print("victim at (%.0f, %.0f), shooter at (%.0f, %.0f); footprint %d px, ring %d px"
              % (victim.x, victim.y, match.server_feed.fresh().x, match.server_feed.fresh().y,
                 footprint, len(ring)))
        for mode, held in (("fire button held", True), ("single shots", False)):
            counted = drawn = 0
            for _ in range(lab.args.matches):
                looks = Looks(lab, match.client, box)
                looks.start()
                try:
                    reports = play_match(lab, match, held)
                finally:
                    looks.stop()
                c, d = judge(reports, looks.looks, reference, ring)
                counted += c
                drawn += d
                print("  %s: %d hits counted, %d with a bullet drawn at the victim; %d looks "
                      "(%.0f a second)" % (mode, c, d, len(looks.looks),
                                           len(looks.looks) / max(1e-9, looks.looks[-1][0]
                                                                  - looks.looks[0][0])))
                new_match(lab, match)
            results[mode] = (counted, drawn)
    print()
    print("| %s | hits the shooter's copy counted | with a bullet drawn at the victim |" % "mode")
    print("|---|---|---|")
    for mode, (counted, drawn) in results.items():
        print("| %s | %d | %d (%.0f%%) |" % (mode, counted, drawn,
                                            100.0 * drawn / counted if counted else 0))
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.splitlines()[0])
