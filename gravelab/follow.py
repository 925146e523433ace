"""Following the other soldier in a window while its player walks it to and fro along a row:
where the window draws it, look by look, against where its own copy has it, and what a player
notices of the difference. Shared by bench/other_soldier.py and tests/e2e/test_smooth.py.

  Stage: the soldiers of a match (match.Match or hosts.LinkMatch) set apart on rows of their
    own, each facing right, with what each window shows around the row where the other
    soldier walks while nothing stands there;
  walk(): one soldier walks to and fro between LEFT and RIGHT for a while, steered by what its
    copy sends (a thread of its own holds the keys), while the band of the other window is
    read from the X server every few milliseconds (sight.Band: XGetImage, well under a
    millisecond for these rows);
  figures(): the distance at constant speed, the frame-to-frame moves and the overshoot at
    turns.

Where the walking copy has its soldier at a moment is interpolated between the positions it
sends, timed as the observer of the match sees them leave. What a window draws is the centre
of the columns of the band that differ from its bare background, less the offset between that
centre and the position of a standing soldier (measured before each walk, when every window
draws the soldier where it stands).

Frame-to-frame moves. The band is read about every 4 ms, several times a frame. Consecutive
looks that show the same columns show one drawing; a move is the step of the centre from one
drawing to the next. It counts only when the last look at the first drawing and the first look
at the next one are less than half a frame (8 ms) apart: a drawing stays on the screen for a
frame, so no drawing can have come and gone unseen between them. Moves across a longer gap
(this process was held up) are left out rather than counted as one big move. A copy that is
held up itself (a late frame) draws the soldier that much farther on: that counts, as a player
sees it.

A look counts at constant speed when the soldier walked one way from BEFORE ahead of it to
AFTER past it. At a turn, the overshoot is how far the drawn soldier went past the farthest
position its copy sent before walking back (the true turning point may lie up to a step
farther, between two sends).
"""

import bisect
import statistics
import threading
import time
from dataclasses import dataclass, field
from typing import List, Optional

from gravelab import sight
from gravelab.constants import FPS, PARK, SPEED, WINDOW_SIZE

LEFT, RIGHT = 100, 400           # the walk's turning points, window pixels (room for overshoot)
ROWS = {"s": 150, "c": 400}      # the row each soldier walks along: apart, and clear of the texts
HALF_BAND = 30                   # rows above and below it that a window's band covers
REACH = 25                       # px off its row a soldier may end up when placed
POINTER_X = WINDOW_SIZE - 5      # the pointer's column in the walker's window: it faces right
EVERY = 0.003                    # s of rest between two looks
GAP = 0.5 / FPS                  # s: longest gap between looks across which a move counts
BEFORE, AFTER = 0.3, 0.1         # s of walking one way around a look at constant speed
DOUBLE_STEP = 8.0                # px: a move this long shows as a jump of two steps or more
TURN_SPAN = (0.3, 0.7)           # s before and after a turn searched for the overshoot
BUSY_BELOW = 240.0               # px/s: a walking copy this slow ran under 48 frames a second


def _soldier_extent(extent):
    """(left, right) of the band's drawn columns when they look like a soldier facing right
    (about 40 px across and high), else None."""
    if extent is None:
        return None
    left, right, rows = extent
    return (left, right) if 30 <= right - left <= 70 and rows >= 25 else None


@dataclass
class Look:
    time: float                  # time.monotonic() of the look
    left: Optional[int] = None   # the drawn soldier's columns, None when none was found
    right: Optional[int] = None

    @property
    def centre(self):
        return None if self.left is None else (self.left + self.right) / 2.0


@dataclass
class Walk:
    """One walk: who walked, the offset of a drawn soldier's centre from its position, the
    looks at the other window and what the walking copy sent meanwhile (drills.Reports)."""
    role: str                    # "s": the server's soldier walked, seen in the client's window
    offset: float
    looks: List[Look]
    reports: list
    started: float

    def drawn(self, look):
        return None if look.left is None else look.centre - self.offset


def _other(match, role):
    return match.client if role == "s" else match.server


def _own(match, role):
    return (match.server, match.server_feed) if role == "s" else (match.client,
                                                                   match.client_feed)


class Stage:
    """The two soldiers on their rows, each facing right, and what each window shows around
    the row where the other soldier walks while nothing stands there."""

    def __init__(self, lab, match, screen):
        self.lab, self.match, self.screen = lab, match, screen
        # Both soldiers stand at the centre: the rows above and below it are bare now.
        lab.pointer(*PARK)
        time.sleep(0.3)
        self.bare = {}
        for role, row in ROWS.items():
            around = (0, row - HALF_BAND - REACH, WINDOW_SIZE, 2 * (HALF_BAND + REACH))
            grab = screen.grab(_other(match, role).wid, around)
            if grab is None:
                raise RuntimeError("the %s's window could not be read"
                                   % _other(match, role).name)
            self.bare[role] = grab
        self.rows = {role: self._place(role, row) for role, row in ROWS.items()}

    def _place(self, role, row):
        """Walks a soldier up or down to within REACH of row; returns its row. On a busy
        machine the keys may be let go some frames late, so it walks back if it went too far."""
        lab = self.lab
        game, feed = _own(self.match, role)
        for _ in range(5):
            y = feed.fresh().y
            if abs(y - row) <= REACH:
                return int(y)
            up = y > row
            key = "w" if up else "s"
            lab.pointer(*PARK)
            lab.keydown(key)
            try:
                game.pointer(POINTER_X, row)
                feed.wait(lambda r: r.y <= row + SPEED if up else r.y >= row - SPEED,
                          timeout=5)
            finally:
                lab.pointer(*PARK)
                lab.keyup(key)
        raise RuntimeError("the %s's soldier did not reach row %d" % (game.name, row))

    def band(self, role):
        """The band of the other window where the soldier of role walks, with its bare rows."""
        bare = self.bare[role]
        top = self.rows[role] - HALF_BAND
        cut = (top - bare.region[1]) * WINDOW_SIZE * 3
        rows = bare.rgb[cut:cut + 2 * HALF_BAND * WINDOW_SIZE * 3]
        reference = sight.Grab(bare.time, bare.spread, (0, top, WINDOW_SIZE, 2 * HALF_BAND),
                               rows)
        return sight.Band(self.screen, _other(self.match, role).wid, top, 2 * HALF_BAND,
                          reference)

    def look(self, band):
        grab, extent = band.look()
        if grab is None:
            raise RuntimeError("a window went away")
        columns = _soldier_extent(extent)
        return Look(grab.time, *columns) if columns else Look(grab.time)


class _Steer(threading.Thread):
    """Holds the key that walks the soldier toward the next turning point, turning where
    the positions its copy sends pass LEFT or RIGHT."""

    def __init__(self, lab, feed):
        super().__init__(daemon=True)
        self.lab, self.feed = lab, feed
        self.done = threading.Event()
        self.error = None

    def run(self):
        heading = None
        try:
            while not self.done.wait(0.004):
                latest = self.feed.source.latest(self.feed.accept)
                x = self.feed.decode(latest).x
                want = heading or ("d" if x < (LEFT + RIGHT) / 2 else "a")
                if heading == "d" and x >= RIGHT:
                    want = "a"
                elif heading == "a" and x <= LEFT:
                    want = "d"
                if want != heading:
                    if heading:
                        self.lab.keyup(heading)
                    self.lab.keydown(want)
                    heading = want
        except Exception as e:          # handed to the walk
            self.error = e

    def stop(self):
        self.done.set()
        self.join(5)
        self.lab.keyup("a", "d")


def walk(stage, role, seconds):
    """The soldier of role ("s" or "c") walks to and fro for `seconds` while the other
    window is looked at; returns the Walk."""
    lab, match = stage.lab, stage.match
    game, feed = _own(match, role)
    band = stage.band(role)
    row = stage.rows[role]
    game.pointer(POINTER_X, row)
    time.sleep(0.4)
    standing = feed.fresh()
    still, seen = [], None
    for _ in range(200):
        grab, seen = band.look()
        if _soldier_extent(seen):
            still.append((seen[0] + seen[1]) / 2.0)
            if len(still) == 10:
                break
        time.sleep(EVERY)
    if len(still) < 10:
        lab.pointer(*PARK)
        raise RuntimeError("the %s's window does not show the standing soldier in its band "
                           "(columns and rows drawn there: %s)" % (_other(match, role).name,
                                                                  seen))
    offset = statistics.median(still) - standing.x
    index = feed.mark()
    steer = _Steer(lab, feed)
    looks = []
    started = time.monotonic()
    end = started + seconds
    steer.start()
    try:
        while time.monotonic() < end and steer.error is None:
            looks.append(stage.look(band))
            time.sleep(EVERY)
    finally:
        steer.stop()
        lab.pointer(*PARK)
    if steer.error is not None:
        raise RuntimeError("steering the walk failed: %s" % steer.error)
    return Walk(role, offset, looks, feed.since(index), started)


def measured_walk(stage, role, seconds):
    """(walk, figures) of a walk; walked again once when the walking copy was held up for
    want of the machine (it walked slower than BUSY_BELOW): its figures would tell of the
    machine rather than of the game."""
    walked = walk(stage, role, seconds)
    f = figures(walked)
    if f.speed < BUSY_BELOW:
        print("         the %s's soldier walked %.0f px/s (the machine is busy): again"
              % ("server" if role == "s" else "client", f.speed), flush=True)
        walked = walk(stage, role, seconds)
        f = figures(walked)
    return walked, f


# -- the figures -----------------------------------------------------------------------------

class Truth:
    """Where the walking copy had its soldier, from the positions it sent."""

    def __init__(self, reports):
        self.times = [r.time for r in reports]
        self.xs = [r.x for r in reports]

    def x_at(self, t):
        """Interpolated between the two sends around t; None outside the walk."""
        k = bisect.bisect_left(self.times, t)
        if k == 0 or k >= len(self.times):
            return None
        t0, t1 = self.times[k - 1], self.times[k]
        x0, x1 = self.xs[k - 1], self.xs[k]
        return x1 if t1 == t0 else x0 + (x1 - x0) * (t - t0) / (t1 - t0)

    def heading(self, t0, t1):
        """+1 or -1 when the soldier walked one way only from t0 to t1, else 0."""
        a, b = bisect.bisect_left(self.times, t0), bisect.bisect_right(self.times, t1)
        if a == 0 or b >= len(self.times):
            return 0
        steps = [q - p for p, q in zip(self.xs[a:b], self.xs[a + 1:b])]
        if len(steps) < 4:
            return 0
        if all(s > 0 for s in steps):
            return 1
        if all(s < 0 for s in steps):
            return -1
        return 0

    def turns(self):
        """[(time, x, heading before)] of the turning points: the farthest position sent
        before the soldier walked back."""
        out = []
        heading, far = 0, None
        for k in range(1, len(self.xs)):
            step = self.xs[k] - self.xs[k - 1]
            if step == 0:
                continue
            way = 1 if step > 0 else -1
            if heading and way != heading:
                out.append((self.times[far], self.xs[far], heading))
            heading = way
            far = k
        return out

    def speed(self):
        """px/s over the stretches where it moved."""
        moved = elapsed = 0.0
        for k in range(1, len(self.xs)):
            if self.xs[k] != self.xs[k - 1]:
                moved += abs(self.xs[k] - self.xs[k - 1])
                elapsed += self.times[k] - self.times[k - 1]
        return moved / elapsed if elapsed else float("nan")


def moves(walk):
    """[(time, px)] of the frame-to-frame moves of the drawn soldier (see the module's
    docstring), and the number of new drawings seen."""
    out, drawings = [], 0
    previous = None                      # the look before, if it showed a soldier
    for look in walk.looks:
        if look.left is None:
            previous = None
            continue
        if previous is None or (look.left, look.right) != (previous.left, previous.right):
            drawings += 1
            if previous is not None and look.time - previous.time < GAP:
                step = abs(look.centre - previous.centre)
                if step > 0:
                    out.append((look.time, step))
        previous = look
    return out, drawings


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))]


def share(sizes, least):
    """The share of sizes of at least `least` (nan for none)."""
    return sum(1 for s in sizes if s >= least) / len(sizes) if sizes else float("nan")


@dataclass
class Figures:
    looks: int                   # looks that found the soldier
    steady: int                  # of which at constant speed
    distance: float              # median |truth - drawn| at constant speed, px
    distance90: float            # its 90th percentile
    behind: float                # median of (truth - drawn) along the walk: + is behind
    moves: int                   # frame-to-frame moves counted
    double_steps: float          # share of them of DOUBLE_STEP px or more
    double_steps_steady: float   # the same share over the moves at constant speed
    largest: float               # px
    largest99: float             # px: the 99th percentile of the moves
    overshoots: List[float] = field(default_factory=list)   # px past each turn
    drawings_per_s: float = 0.0
    speed: float = 0.0           # px/s of the walking soldier

    @property
    def overshoot(self):
        return max(self.overshoots) if self.overshoots else float("nan")


def figures(walk):
    truth = Truth(walk.reports)
    seen = [look for look in walk.looks if look.left is not None]
    steady = []
    for look in seen:
        heading = truth.heading(look.time - BEFORE, look.time + AFTER)
        x = truth.x_at(look.time)
        if heading and x is not None:
            steady.append((x - walk.drawn(look)) * heading)
    if not steady:
        raise RuntimeError("no look at the %s's soldier counted at constant speed"
                           % ("server" if walk.role == "s" else "client"))
    far = [abs(d) for d in steady]
    steps, drawings = moves(walk)
    sizes = [s for _, s in steps]
    straight = [s for t, s in steps if truth.heading(t - BEFORE, t + AFTER)]
    overshoots = []
    for at, x, heading in truth.turns():
        if not seen or seen[0].time > at - TURN_SPAN[0] or seen[-1].time < at + TURN_SPAN[1]:
            continue                     # a turn at the start or the end of the walk
        near = [walk.drawn(look) for look in seen
                if at - TURN_SPAN[0] <= look.time <= at + TURN_SPAN[1]]
        overshoots.append(max(0.0, max((d - x) * heading for d in near)))
    span = walk.looks[-1].time - walk.looks[0].time if walk.looks else 0
    return Figures(
        looks=len(seen), steady=len(steady), distance=statistics.median(far),
        distance90=quantile(far, 0.9), behind=statistics.median(steady), moves=len(sizes),
        double_steps=share(sizes, DOUBLE_STEP),
        double_steps_steady=share(straight, DOUBLE_STEP),
        largest=max(sizes) if sizes else float("nan"),
        largest99=quantile(sizes, 0.99) if sizes else float("nan"), overshoots=overshoots,
        drawings_per_s=drawings / span if span else float("nan"), speed=truth.speed())
