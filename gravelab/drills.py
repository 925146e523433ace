"""Drills shared by the tests that face one copy of the game with a peer of ours.

The copy under test reports its soldier in every datagram it sends (position, rotation, the
health it counts for the other soldier, its bullets). A Feed turns those datagrams into
Reports; the drills move the pointer, press keys and buttons, and check what the reports show.

Input is driven so that no race with the frame loop is possible: keys and buttons are pressed
while the pointer is outside the window (the game ignores them there), then the pointer is
warped in and, after a while, out again, and only then are they released.
"""

import math
import time
from dataclasses import dataclass
from typing import List, Optional, Tuple

from gravelab import sight, wire
from gravelab.constants import BULLET_STEP, COOLDOWN, DAMAGE, FPS, FULL_HEALTH, PARK, SPEED
from gravelab.suite import check, until


@dataclass
class Report:
    """One datagram of the copy under test. stamp and reply only from a server, request only
    from a client."""
    time: float
    x: float
    y: float
    rotation: float
    enemy_health: int
    bullets: List[Tuple[float, float, float]]
    stamp: Optional[int]
    reply: Optional[Tuple[int, int]]
    request: Optional[int]
    size: int
    src_port: int
    match: Optional[int] = None     # network play's match number, when the copy sends it


def client_report(d):
    c = wire.decode_client(d.data)
    return Report(d.time, c.x, c.y, c.rotation, c.enemy_health, c.bullets, None, None,
                  c.request, len(d.data), d.src_port, c.net_play and c.net_play.match)


def server_report(d):
    s = wire.decode_server(d.data)
    stamps = {b[0] for b in s.bullets} | {s.stamp}
    if s.reply:
        stamps.add(s.reply[1])
    check(len(stamps) == 1, "one datagram carries several server stamps %s: %s"
          % (sorted(stamps), d.data.hex(" ")))
    return Report(d.time, s.x, s.y, s.rotation, s.enemy_health,
                  [(x, y, r) for _, x, y, r in s.bullets], s.stamp, s.reply, None,
                  len(d.data), d.src_port, s.net_play and s.net_play.match)


class Feed:
    """The reports of the copy under test, read from a log of datagrams (Peer or observer)."""

    def __init__(self, source, decode, accept=lambda d: True):
        self.source = source
        self.decode = decode
        self.accept = accept

    def mark(self):
        return self.source.mark()

    def since(self, index):
        return [self.decode(d) for d in self.source.since(index) if self.accept(d)]

    def wait(self, predicate=lambda r: True, index=None, timeout=3.0):
        """First report from index on (default: from now on) that satisfies predicate, or
        None after timeout seconds."""
        index = self.mark() if index is None else index
        d = self.source.wait_for(lambda d: self.accept(d) and predicate(self.decode(d)), index,
                                 timeout)
        return None if d is None else self.decode(d)

    def fresh(self, timeout=3.0):
        """A report sent after this call (the one after next, so not built before the call)."""
        first = self.wait(timeout=timeout)
        check(first is not None, "the copy under test sent nothing for %.0f s" % timeout)
        second = self.wait(timeout=timeout)
        check(second is not None, "the copy under test stopped sending")
        return second


def heard(peer, feed, datagrams=2, timeout=3.0):
    """Waits until our peer has sent `datagrams` more datagrams and the copy under test has
    sent after that: it has read what our peer sends now (a new place, a new health)."""
    sent = peer.sent
    until(lambda: peer.sent >= sent + datagrams, timeout, "our peer sends on")
    feed.fresh(timeout)


def angle_diff(a, b):
    """Smallest difference between two angles in degrees."""
    return abs((a - b + 180.0) % 360.0 - 180.0)


def expected_rotation(soldier, pointer):
    return math.degrees(math.atan2(pointer[1] - soldier[1], pointer[0] - soldier[0])) % 360.0


# -- aiming ----------------------------------------------------------------------------------

FACING_CASES = [
    # pointer in window pixels relative to a soldier at (sx, sy), and what it shows
    ((150, 0), "to the right: 0"),
    ((0, 150), "straight below: 90"),
    ((-150, 0), "to the left: 180"),
    ((0, -150), "straight above: 270"),
]


def facing(lab, game, feed):
    """The soldier turns to the pointer, also with the pointer on the window's bottom-right
    corner (the edges count as inside), and does not move."""
    start = feed.fresh()
    sx, sy = start.x, start.y
    cases = [((sx + dx, sy + dy), name) for (dx, dy), name in FACING_CASES]
    cases.append(((500, 500), "on the bottom-right corner, which counts as inside"))
    for pointer, name in cases:
        want = expected_rotation((sx, sy), pointer)
        game.pointer(*pointer)
        got = feed.wait(lambda r: angle_diff(r.rotation, want) < 0.01, timeout=3)
        last = feed.fresh()
        check(got is not None, "pointer at %s (%s): rotation stays %.4f, expected %.4f"
              % (pointer, name, last.rotation, want))
        check((last.x, last.y) == (sx, sy), "turning moved the soldier from %s to %s"
              % ((sx, sy), (last.x, last.y)))
    return feed.fresh()


def controls(suite, lab, game, feed, outside):
    """The cases of a copy's controls, as a player meets them: aiming, the pointer outside
    the window, walking."""
    with suite.case("the soldier faces the pointer"):
        facing(lab, game, feed)

    with suite.case("keys and button do nothing with the pointer outside"):
        game.pointer(*outside)
        inert_outside(lab, game, feed, park=outside)

    with suite.case("keys move the soldier 5 px a frame"):
        rate = movement(lab, game, feed, inside=(490, 490), outside=outside)
        print("         movement rate %.0f px/s" % rate)


# -- moving ----------------------------------------------------------------------------------

OUTSIDE_POINTS = [(-1, 250), (501, 250), (250, -1), (250, 501), (-40, -40), (540, 540)]


def inert_outside(lab, game, feed, park, hold=0.35):
    """With the pointer outside the window, movement keys and the left button do nothing:
    no movement, no turning, no shot."""
    start = feed.fresh()
    for point in OUTSIDE_POINTS:
        game.pointer(*point)
        index = feed.mark()
        lab.keydown("d", "s")
        lab.mousedown()
        time.sleep(hold)
        lab.mouseup()
        lab.keyup("d", "s")
        game.pointer(*park)
        reports = feed.since(index)
        check(len(reports) >= 5, "only %d datagrams in %.2f s" % (len(reports), hold))
        for r in reports:
            check((r.x, r.y, r.rotation) == (start.x, start.y, start.rotation),
                  "pointer at %s outside the window: soldier went from %s to %s"
                  % (point, (start.x, start.y, start.rotation), (r.x, r.y, r.rotation)))
            check(not r.bullets, "pointer at %s outside the window: shot fired %s"
                  % (point, r.bullets))


MOVE_CASES = [
    # keys held, direction of one frame's step in units of SPEED
    (("d",), (1, 0)),
    (("a",), (-1, 0)),
    (("s",), (0, 1)),
    (("w",), (0, -1)),
    (("Right",), (1, 0)),
    (("Left",), (-1, 0)),
    (("Down",), (0, 1)),
    (("Up",), (0, -1)),
    (("a", "d"), (0, 0)),
    (("Left", "d"), (0, 0)),
    (("Up", "Right"), (1, -1)),
    (("Left", "s"), (-1, 1)),
]


def movement(lab, game, feed, inside, outside, hold=0.4):
    """Each case of MOVE_CASES: keys pressed while the pointer is outside, then the pointer is
    inside for `hold` seconds. Every step between two datagrams is a whole number of frames'
    steps (5 px per axis) in the expected direction, the soldier stops when the pointer
    leaves, and the speed is near 5 px per frame at 60 frames per second."""
    moved_px = 0.0
    inside_s = 0.0
    game.pointer(*outside)
    for keys, (ux, uy) in MOVE_CASES:
        label = "+".join(keys)
        before = feed.fresh()
        index = feed.mark()
        lab.keydown(*keys)
        t0 = time.monotonic()
        game.pointer(*inside)
        t1 = time.monotonic()
        time.sleep(hold)
        t2 = time.monotonic()
        game.pointer(*outside)
        t3 = time.monotonic()
        lab.keyup(*keys)
        after = feed.fresh()
        trail = [before] + feed.since(index)
        for a, b in zip(trail, trail[1:]):
            dx, dy = b.x - a.x, b.y - a.y
            frames = max(abs(dx), abs(dy)) / SPEED
            check(abs(frames - round(frames)) < 1e-3,
                  "%s: step (%g, %g) is not a whole number of 5 px steps" % (label, dx, dy))
            check(dx == round(frames) * SPEED * ux and dy == round(frames) * SPEED * uy,
                  "%s: step (%g, %g) between two datagrams, expected a multiple of (%g, %g)"
                  % (label, dx, dy, SPEED * ux, SPEED * uy))
        total = abs(after.x - before.x) + abs(after.y - before.y)
        if (ux, uy) == (0, 0):
            check(total == 0, "%s: opposite keys moved the soldier" % label)
        else:
            check(total > 0, "%s: the soldier did not move" % label)
        later = feed.fresh()
        check((later.x, later.y) == (after.x, after.y),
              "%s: the soldier kept moving after the pointer left: %s then %s"
              % (label, (after.x, after.y), (later.x, later.y)))
        if abs(ux) + abs(uy) == 1:
            moved_px += total
            inside_s += (t2 + t3) / 2 - (t0 + t1) / 2
    rate = moved_px / inside_s
    check(200 <= rate <= 380, "the soldier moved %.0f px in %.2f s: %.0f px/s, expected about "
          "300 (5 px a frame at 60 frames a second)" % (moved_px, inside_s, rate))
    return rate


# -- shooting --------------------------------------------------------------------------------

def wait_no_bullets(feed, timeout=4.0):
    r = feed.wait(lambda r: not r.bullets, timeout=timeout)
    check(r is not None, "bullets still in flight after %.0f s" % timeout)


def fire(lab, game, feed, target, outside, seconds=None, until=None, timeout=8.0):
    """Holds the left button with the pointer on target (window pixels) for `seconds`, or until
    until(report) holds (at most timeout); returns the reports of that time."""
    wait_no_bullets(feed)
    game.pointer(*outside)
    lab.mousedown()
    index = feed.mark()
    game.pointer(*target)
    try:
        if until is None:
            time.sleep(seconds)
        else:
            feed.wait(until, index=index, timeout=timeout)
    finally:
        game.pointer(*outside)
        lab.mouseup()
    return feed.since(index)


def check_bullets(reports, target):
    """Bullets leave the soldier towards the target at 20 px a frame, one every 20 frames,
    turned 90 degrees from the soldier; returns the number of shots seen."""
    shots = 0
    newest_seen = None
    for r in reports:
        aim = (target[0] - r.x, target[1] - r.y)
        length = math.hypot(*aim)
        ux, uy = aim[0] / length, aim[1] / length
        steps = []
        for bx, by, brot in r.bullets:
            along = ((bx - r.x) * ux + (by - r.y) * uy) / BULLET_STEP
            across = (bx - r.x) * -uy + (by - r.y) * ux
            check(abs(across) < 0.05 and abs(along - round(along)) < 0.01 and round(along) >= 1,
                  "bullet at (%g, %g) is not a whole number of 20 px steps from the soldier at "
                  "(%g, %g) towards %s" % (bx, by, r.x, r.y, target))
            check(angle_diff(brot, r.rotation + 90) < 0.01,
                  "bullet rotation %g with the soldier's rotation %g (expected +90)"
                  % (brot, r.rotation))
            steps.append(round(along))
        for older, newer in zip(steps, steps[1:]):
            check(older - newer == COOLDOWN,
                  "consecutive bullets %d and %d frames out: shots not %d frames apart (%s)"
                  % (older, newer, COOLDOWN, steps))
        if steps and (newest_seen is None or steps[-1] < newest_seen):
            shots += 1
        newest_seen = steps[-1] if steps else None
    return shots


def check_health_steps(reports, start=FULL_HEALTH):
    """The health the copy counts for the other soldier only falls, by multiples of 50."""
    previous = start
    for r in reports:
        check((FULL_HEALTH - r.enemy_health) % DAMAGE == 0,
              "enemy health %d is not 500 less a multiple of 50" % r.enemy_health)
        check(r.enemy_health <= previous, "enemy health rose from %d to %d"
              % (previous, r.enemy_health))
        previous = r.enemy_health
    return previous


def wear_down(lab, game, feed, target, outside, who):
    """Fires at the enemy standing at target until the copy counts it dead, checking the
    bullets and the steps of 50; then checks that the dead enemy takes no more damage while the
    bullets keep coming. Returns the number of shots of the first volley."""
    reports = fire(lab, game, feed, target, outside,
                   until=lambda r: r.enemy_health <= 0, timeout=8)
    shots = check_bullets(reports, target)
    final = check_health_steps(reports)
    check(final <= 0, "enemy health only went down to %d after %d shots" % (final, shots))
    more = fire(lab, game, feed, target, outside, seconds=1.0)
    check(check_bullets(more, target) >= 2, "the %s stopped firing" % who)
    healths = sorted({r.enemy_health for r in more})
    check(healths == [final], "the dead enemy's health changed: %s" % healths)
    return shots


def dead_cannot_fire(lab, game, feed, outside, peer, report_health):
    """With our peer reporting 0 for the copy's soldier, and later 500 again, no shot leaves:
    death is for good. report_health(h) makes the peer report h."""
    target = aim_point(feed.fresh())
    for health in (0, FULL_HEALTH):
        report_health(health)
        heard(peer, feed)
        reports = fire(lab, game, feed, target, outside, seconds=1.2)
        check(len(reports) >= 20, "only %d datagrams in 1.2 s" % len(reports))
        shots = [r.bullets for r in reports if r.bullets]
        check(not shots, "health reported as %d and later: shot fired %s" % (health, shots[:3]))


def death_is_final(suite, lab, game, feed, outside, peer, side, fired, who):
    """The case of a soldier reported dead: side is our peer's side, whose health_for_game is
    what it reports; fired: the shots the earlier cases saw, which make the check mean
    something."""
    with suite.case("a soldier reported dead cannot fire, even when later reported alive"):
        check(fired and all(fired),
              "no earlier case saw the %s fire, so no shot proves nothing" % who)
        dead_cannot_fire(lab, game, feed, outside, peer,
                         lambda health: setattr(side, "health_for_game", health))


def passes_through(reports, point, radius=15):
    """Whether some reported bullet came within radius pixels of point."""
    return any(math.hypot(bx - point[0], by - point[1]) <= radius
               for r in reports for bx, by, _ in r.bullets)


def aim_point(report, distance=150):
    """A point in the window on the soldier's row, `distance` px away, on the roomier side."""
    x = report.x + distance if report.x <= 250 else report.x - distance
    return (int(x), int(report.y))


# -- the other copy's bullet, as a window draws it ------------------------------------------

def look_during_volley(lab, screen, shooter, feed, viewer, band, target, outside, shots=2,
                       timeout=6.0):
    """The shooter fires `shots` shots at target (window pixels) while the viewer's window is
    grabbed over the band (a sight.Band taken while nothing flew there) as often as it can
    be, until the last shot has left. Returns the grabs and the shooter's reports of that
    time."""
    wait_no_bullets(feed)
    band.reference = sight.settled(screen, viewer.wid, band.region).rgb
    shooter.pointer(*outside)
    lab.mousedown()
    index = feed.mark()
    shooter.pointer(*target)
    grabs = []
    deadline = time.monotonic() + timeout
    released = False
    try:
        while True:
            grab = screen.grab(viewer.wid, band.region)
            if grab is not None:
                grabs.append(grab)
            reports = feed.since(index)
            if not released and check_bullets(reports, target) >= shots:
                shooter.pointer(*outside)
                lab.mouseup()
                released = True
            if released and reports and not reports[-1].bullets:
                return grabs, reports
            check(time.monotonic() < deadline,
                  "the %s did not fire %d shots and see them leave within %.0f s"
                  % (shooter.name, shots, timeout))
    finally:
        if not released:
            shooter.pointer(*outside)
            lab.mouseup()


def marker_problems(grabs, band, reports, marker, before=None, tolerance=2.0, latency=0.3):
    """Judges each grab of the band that shows a whole marker (nothing changed within 2 px of
    the band's edges) and was taken before `before`: the middle of what changed lies within
    `tolerance` px of where marker (a sight.Marker) puts the first bullet of one of the
    shooter's reports of the `latency` seconds before, and about as many pixels changed as
    the marker's art has. Returns (the number judged, problems)."""
    judged, problems = 0, []
    for grab, points, seen in whole_markers(grabs, band, before):
        judged += 1
        places = [marker.centre(*r.bullets[0]) for r in reports
                  if r.bullets and grab.time - latency <= r.time <= grab.time + 0.02]
        if not places:
            problems.append("a marker at (%.1f, %.1f) at a time when no bullet was reported"
                            % seen)
            continue
        best = min(places, key=lambda p: math.hypot(p[0] - seen[0], p[1] - seen[1]))
        off = math.hypot(best[0] - seen[0], best[1] - seen[1])
        if off > tolerance or not 0.6 * marker.pixels <= len(points) <= 1.4 * marker.pixels:
            problems.append("marker of %d pixels centred at (%.1f, %.1f); the nearest reported "
                            "bullet puts it at (%.1f, %.1f), %.1f px away"
                            % (len(points), seen[0], seen[1], best[0], best[1], off))
    return judged, list(dict.fromkeys(problems))


def whole_markers(grabs, band, before=None):
    """[(grab, [(x, y)] changed, (x, y) their middle)] of the grabs taken before `before` that
    show a whole marker (nothing changed within 2 px of the band's edges)."""
    x0, y0, w, h = band.region
    out = []
    for grab in grabs:
        if before is not None and grab.time >= before:
            continue
        points = band.changed(grab)
        if not points or any(x < x0 + 2 or x >= x0 + w - 2 or y < y0 + 2 or y >= y0 + h - 2
                             for x, y in points):
            continue
        out.append((grab, points, (sum(x for x, _ in points) / len(points) + 0.5,
                                   sum(y for _, y in points) / len(points) + 0.5)))
    return out


def flight_problems(grabs, band, reports, marker, tolerance=2.0, latency=0.3):
    """Network play: each grab that shows a whole marker shows it centred on the flight of the
    shooter's first bullet: within `tolerance` px of the line through a reported position
    along the reported heading, between that position and as far as the shooter's window may
    have the bullet by the time of the grab (20 px a frame): its flight since the report was
    sent, a frame more (the shooter moved it to the reported place a frame before it sent it)
    and half a frame more (the viewer draws where it is half way through the frame its picture
    stays on the screen), with half a frame to spare for uneven frames. Returns (the number judged, how many of them showed the
    marker ahead of every position reported before the grab, problems): a marker drawn only
    where datagrams put it is never ahead of them all."""
    judged, ahead, problems = 0, 0, []
    for grab, points, seen in whole_markers(grabs, band):
        judged += 1
        flights = []
        for r in reports:
            if not r.bullets or not grab.time - latency <= r.time <= grab.time + 0.02:
                continue
            bx, by, rotation = r.bullets[0]
            cx, cy = marker.centre(bx, by, rotation)
            heading = math.radians(rotation - 90)
            dx, dy = seen[0] - cx, seen[1] - cy
            along = dx * math.cos(heading) + dy * math.sin(heading)
            across = abs(-dx * math.sin(heading) + dy * math.cos(heading))
            reach = BULLET_STEP * FPS * (grab.time - r.time + 2.0 / FPS)
            flights.append((across, along, reach, r.time <= grab.time))
        on = [f for f in flights if f[0] <= tolerance and -tolerance <= f[1] <= f[2] + tolerance]
        if not on or not 0.6 * marker.pixels <= len(points) <= 1.4 * marker.pixels:
            problems.append("marker of %d pixels centred at (%.1f, %.1f), off the flight of "
                            "every bullet reported in the %.1f s before" % (len(points), seen[0],
                                                                          seen[1], latency))
            continue
        sent_before = [f for f in flights if f[3]]
        if sent_before and all(f[1] > 5.0 for f in sent_before):
            ahead += 1
    return judged, ahead, list(dict.fromkeys(problems))


# -- two copies ------------------------------------------------------------------------------

def walk_apart(lab, match, corner=(490, 490), park=None):
    """Walks the client's soldier right and then the server's left, each with the pointer in
    its own window only: each moves along its row while the pointer is inside, and the other
    copy's soldier stays where it was."""
    park = park or PARK
    for name, game, keys, mine, other in (
            ("client", match.client, ("d",), match.client_feed, match.server_feed),
            ("server", match.server, ("a",), match.server_feed, match.client_feed)):
        mine_before, other_before = mine.fresh(), other.fresh()
        lab.keydown(*keys)
        game.pointer(*corner)
        time.sleep(0.4)
        lab.pointer(*park)
        lab.keyup(*keys)
        mine_after, other_after = mine.fresh(), other.fresh()
        check(mine_after.x != mine_before.x and mine_after.y == mine_before.y,
              "the %s's soldier went from %s to %s" % (name, (mine_before.x, mine_before.y),
                                                       (mine_after.x, mine_after.y)))
        check((other_after.x, other_after.y) == (other_before.x, other_before.y),
              "the other copy's soldier moved too")


def hit_where_it_stands(lab, shooter, own_feed, target_feed, outside, until_dead=False):
    """The shooter fires at where the other copy reports its soldier, until its count of the
    other soldier's health falls (or reaches 0); returns the reports of the volley."""
    start = own_feed.fresh()
    target_report = target_feed.fresh()
    target = (int(target_report.x), int(target_report.y))
    if until_dead:
        until = lambda r: r.enemy_health <= 0  # noqa: E731
    else:
        until = lambda r: r.enemy_health < start.enemy_health  # noqa: E731
    reports = fire(lab, shooter, own_feed, target, outside, until=until, timeout=8)
    check(check_bullets(reports, target) >= 1, "no shot left towards %s" % (target,))
    final = check_health_steps(reports, start=start.enemy_health)
    check(until(reports[-1]) if reports else False,
          "shots at %s, where the other copy reports its soldier, left its health at %d"
          % (target, final))
    return reports
