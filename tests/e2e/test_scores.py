"""What a player sees in a network match on two hosts, 50 ms each way: where the soldiers
start, the round trip, being hit, who won and the score.

    test_scores.py [--build DIR] [--source DIR]

The server runs at 10.203.0.1 with --server, the client at 10.203.0.2 with --join (as
test_two_hosts.py plays them, gravelab.hosts), the link delaying every datagram by 50 ms each
way. Both soldiers start apart, facing each other; each window shows the score at 0 - 0 and,
once the link clock is known, the round trip. The client shoots the server's soldier down:
the server's window flashes its soldier while it is hit, and both windows say who won (the
same line as the other window's when the roles change) with the R hint under it, and a score
that mirrors the other window's. R, then the server wins the next match: both windows show
the same 1 - 1. Each text is read as pixels against the bare ground (the two windows share
the ground, so the same words in the same place are the same pixels). Nothing is paused:
each check waits on what the copies do or draw.
"""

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
