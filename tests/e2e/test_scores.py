"""What a player sees in a network match on two hosts, 50 ms each way: where the soldiers
start, the round trip, being hit, who won and the score.

    test_scores.py [--build DIR] [--source DIR]

The server runs at 10.203.0.1 with --server, the client at 10.203.0.2 with --join (as
test_two_hosts.py plays them, gravelab.hosts), the link delaying every datagram by 50 ms each
way. Both soldiers start apart, facing each other. Each soldier in turn walks to a top corner
and fires at the far bottom corner, and the other window draws two of its bullets at once (a
window that drew only the first would never show two; three never fly in the window at once,
since at three shots a second and 20 px a frame a bullet crosses even the diagonal in 35
frames, under the 40 that three shots take). Each window shows the score at 0 - 0 and, once
the link clock is known, the round trip. The client shoots the server's soldier down: the
server's window flashes its soldier while it is hit, and both windows say who won (the same
line as the other window's when the roles change) with the R hint under it, and a score that
mirrors the other window's. R, then the server wins the next match: both windows show the same
1 - 1. Each text is read as pixels against the bare ground (the two windows share the ground,
so the same words in the same place are the same pixels). Nothing is paused:
each check waits on what the copies do or draw.
"""

import math
import threading

from gravelab import drills, hosts, sandbox
from gravelab.constants import FULL_HEALTH, PARK, WINDOW_SIZE
from gravelab.picture import Backdrop
from gravelab.suite import Suite, check, until

DELAY_MS = 50
SCORE_BAND = (0, 5, 230, 38)        # x, y, width, height: "You 0 – 0 Them", top left
ROUND_TRIP_BAND = (0, 46, 230, 24)  # the round trip line under it
RESULT_BAND = (0, 398, 500, 36)     # "You won" / "You lost", centred above the R hint
HINT_BAND = (60, 435, 380, 45)      # "Press R for a new match"
TEXT_PIXELS = 150                   # a line of text covers more than this
FLASH_RED = 90                      # a flashing pixel is this much redder than green and blue
FLASH_PIXELS = 100                  # of the soldier's about 900 drawn pixels
TEXTS_END = 90                      # the score, round trip and health lines end above this
BULLET_PIXELS = 60                  # of a bullet's 8 x 24 drawn, turned
HALF = WINDOW_SIZE / 2


def grab(lab, game, band):
    g = lab.screen.grab(game.wid, band)
    check(g is not None, "the %s's window could not be read" % game.name)
    return g.rgb


def drawn(lab, game, band):
    """How many pixels of the band differ from the bare ground."""
    return len(Backdrop(lab.source, band).drawn(grab(lab, game, band)))


def red_pixels(lab, game, centre):
    x, y = int(centre[0]), int(centre[1])
    rgb = grab(lab, game, (x - 35, y - 35, 70, 70))
    return sum(1 for i in range(0, len(rgb), 3)
               if rgb[i] - max(rgb[i + 1], rgb[i + 2]) >= FLASH_RED)


def same_in(lab, a, b, band):
    return grab(lab, a, band) == grab(lab, b, band)


def shoot_down(lab, match, shooter):
    """The shooter's soldier fires at the other soldier until its copy counts it dead."""
    if shooter is match.client:
        drills.hit_where_it_stands(lab, match.client, match.client_feed, match.server_feed,
                                   match.client.park, until_dead=True)
    else:
        drills.hit_where_it_stands(lab, match.server, match.server_feed, match.client_feed,
                                   match.server.park, until_dead=True)


class Volley:
    """Where a soldier's bullets fly when it fires from a top corner of the field at the far
    bottom corner: a line of about 580 px in the window below the texts at the top that misses
    the other soldier at its start place, so that the window shows two of them at once for
    about half the frames (a bullet flies 20 px a frame, 20 frames after the one before)."""

    def __init__(self, lab, start, towards_right):
        self.start = start
        # The pointer near the corner, inside the shooter's window, where it acts.
        self.target = (495 if towards_right else 5, 495)
        dx, dy = self.target[0] - start[0], self.target[1] - start[1]
        length = math.hypot(dx, dy)
        self.direction = dx / length, dy / length
        # From 40 px along the line (past the shooter) and below the texts at the top.
        along = max(40, (TEXTS_END - start[1]) / self.direction[1])
        near = (int(start[0] + along * self.direction[0]),
                int(start[1] + along * self.direction[1]))
        left = near[0] if towards_right else 0
        width = WINDOW_SIZE - near[0] if towards_right else near[0]
        self.region = (left, near[1], width, WINDOW_SIZE - near[1])
        self.backdrop = Backdrop(lab.source, self.region)
        # The pixels of the region within 16 px of the line: (index, distance along it).
        self.strip = []
        x0, y0, w, h = self.region
        for k in range(w * h):
            dx, dy = x0 + k % w - start[0], y0 + k // w - start[1]
            if abs(dx * self.direction[1] - dy * self.direction[0]) < 16:
                self.strip.append((k, dx * self.direction[0] + dy * self.direction[1]))

    def bullets_drawn(self, lab, game):
        """How many bullets the window draws apart along the line (blobs of pixels on it)."""
        rgb = grab(lab, game, self.region)
        near = self.backdrop.near
        along = sorted(s for k, s in self.strip if rgb[3 * k:3 * k + 3] not in near[k])
        blobs, size, last = 0, 0, None
        for s in along + [float("inf")]:
            if last is not None and s - last > 20:
                blobs += size >= BULLET_PIXELS
                size = 0
            size += 1
            last = s
        return blobs


def walk(lab, game, feed, keys, there, where):
    """The soldier walks with keys held until its copy reports it there; returns where."""
    index = feed.mark()
    lab.keydown(*keys)
    game.pointer(250, 250)
    try:
        check(feed.wait(there, index, timeout=5) is not None,
              "the %s's soldier did not reach %s" % (game.name, where))
    finally:
        lab.pointer(*PARK)
        lab.keyup(*keys)
    report = feed.fresh()
    return report.x, report.y


def fire_and_look(lab, shooter, watcher, volley):
    """The shooter holds the button on the volley's line until the watcher's window draws two
    of its bullets at once; returns how many it drew then."""
    seen = [0]

    def two_drawn():
        seen[0] = max(seen[0], volley.bullets_drawn(lab, watcher))
        if seen[0] >= 2:   # at once, while they still fly there
            lab.screenshot("scores-bullets-%s" % watcher.name, watcher.wid)
        return seen[0] >= 2

    shooter.pointer(*volley.target)
    lab.mousedown()
    try:
        until(two_drawn, 6, "the %s's window drawing two of the %s's bullets at once"
              % (watcher.name, shooter.name))
    finally:
        lab.mouseup()
        lab.pointer(*PARK)


def both_fresh(match, index):
    s = match.server_feed.wait(lambda r: r.enemy_health == FULL_HEALTH, index, timeout=0)
    c = match.client_feed.wait(lambda r: r.enemy_health == FULL_HEALTH, index, timeout=0)
    return s is not None and c is not None


def main(lab):
    suite = Suite("scores", lab)
    lab.pointer(*PARK)
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    with link.impair(DELAY_MS):
        with suite.case("the soldiers start apart, facing each other, on two hosts at %d ms "
                        "each way" % DELAY_MS):
            server = match.start_server()
            client = match.start_client()
            check(match.wait_talking(5), "the copies did not talk")
            s, c = match.server_feed.fresh(), match.client_feed.fresh()
            print("         server's soldier at (%.0f, %.0f) turned %.0f, client's at (%.0f, "
                  "%.0f) turned %.0f" % (s.x, s.y, s.rotation, c.x, c.y, c.rotation))
            check(s.x < HALF - 25 and c.x > HALF + 25, "the soldiers stand at x %.0f and %.0f"
                  % (s.x, c.x))
            check(drills.angle_diff(s.rotation, 0) < 1 and drills.angle_diff(c.rotation, 180) < 1,
                  "the soldiers are turned %.0f and %.0f, not towards each other"
                  % (s.rotation, c.rotation))
        if suite.failed:
            return suite.finish()

        with suite.case("each window draws the other copy's bullets, two at once as they "
                        "fly"):
            at = walk(lab, server, match.server_feed, ("a", "w"),
                      lambda r: r.x < 40 and r.y < 40, "the top left corner")
            fire_and_look(lab, server, client, Volley(lab, at, True))
            at = walk(lab, client, match.client_feed, ("d", "w"),
                      lambda r: r.x > WINDOW_SIZE - 40 and r.y < 40, "the top right corner")
            fire_and_look(lab, client, server, Volley(lab, at, False))
            # Back down, clear of the texts at the top.
            walk(lab, server, match.server_feed, ("d", "s"),
                 lambda r: r.x > 100 and r.y > 150, "the field")
            walk(lab, client, match.client_feed, ("a", "s"),
                 lambda r: r.x < WINDOW_SIZE - 100 and r.y > 150, "the field")
            for feed in (match.server_feed, match.client_feed):
                drills.wait_no_bullets(feed)
            check(match.server_feed.fresh().enemy_health == FULL_HEALTH
                  and match.client_feed.fresh().enemy_health == FULL_HEALTH,
                  "a bullet of the volleys hit a soldier")

        with suite.case("each window shows the score at 0 - 0, the same in both, and the round "
                        "trip"):
            for game in (server, client):
                until(lambda: drawn(lab, game, SCORE_BAND) >= TEXT_PIXELS, 3,
                      "the %s's window showing the score" % game.name)
                until(lambda: drawn(lab, game, ROUND_TRIP_BAND) >= TEXT_PIXELS / 3, 8,
                      "the %s's window showing the round trip" % game.name)
            check(same_in(lab, server, client, SCORE_BAND), "the two windows show different "
                  "scores at the start")
            check(drawn(lab, server, RESULT_BAND) == 0 and drawn(lab, server, HINT_BAND) == 0,
                  "a result or the R hint while both soldiers stand")
            lab.screenshot("scores-start-server", server.wid)
            lab.screenshot("scores-start-client", client.wid)

        with suite.case("the client shoots the server's soldier down: it flashes in the "
                        "server's window as it is hit"):
            where = (match.server_feed.fresh().x, match.server_feed.fresh().y)
            before = red_pixels(lab, server, where)
            check(before < FLASH_PIXELS / 4, "%d red pixels on the soldier before any hit"
                  % before)
            volley = threading.Thread(target=shoot_down, args=(lab, match, client))
            volley.start()
            try:
                until(lambda: red_pixels(lab, server, where) >= FLASH_PIXELS, 8,
                      "the server's soldier flashing red as it is hit")
                lab.screenshot("scores-flash-server", server.wid)
            finally:
                volley.join()
            check(match.client_feed.fresh().enemy_health <= 0, "the server's soldier stands")

        with suite.case("both windows say who won with the R hint under it, and mirror "
                        "scores"):
            for game in (server, client):
                until(lambda: drawn(lab, game, RESULT_BAND) >= TEXT_PIXELS, 3,
                      "the %s's window saying who won" % game.name)
                until(lambda: drawn(lab, game, HINT_BAND) >= TEXT_PIXELS, 3,
                      "the %s's window showing the R hint" % game.name)
            check(not same_in(lab, server, client, RESULT_BAND),
                  "both windows say the same of the match")
            until(lambda: not same_in(lab, server, client, SCORE_BAND), 3,
                  "the scores to differ (0 - 1 and 1 - 0)")
            lost, won = grab(lab, server, RESULT_BAND), grab(lab, client, RESULT_BAND)
            lab.screenshot("scores-fallen-server", server.wid)
            lab.screenshot("scores-fallen-client", client.wid)

        with suite.case("R, and the server wins the next match: each window says what the "
                        "other said, and both show 1 - 1"):
            index = match.sent.mark()
            lab.keydown("r")
            server.pointer(250, 100)
            try:
                until(lambda: both_fresh(match, index), 2, "a new match in both copies")
            finally:
                lab.pointer(*PARK)
                lab.keyup("r")
            until(lambda: drawn(lab, server, RESULT_BAND) == 0
                  and drawn(lab, client, RESULT_BAND) == 0, 3, "the result lines gone")
            shoot_down(lab, match, server)
            until(lambda: grab(lab, server, RESULT_BAND) == won, 3,
                  "the server's window saying what the client's said when it won")
            until(lambda: grab(lab, client, RESULT_BAND) == lost, 3,
                  "the client's window saying what the server's said when it lost")
            until(lambda: same_in(lab, server, client, SCORE_BAND), 3,
                  "the same score, 1 - 1, in both windows")
            lab.screenshot("scores-second-server", server.wid)
            lab.screenshot("scores-second-client", client.wid)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
