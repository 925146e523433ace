"""An evening of play across a network: a new match on R, the soldiers kept on the field, a
player who leaves and a new copy in their place, and the pairs that must still play.

    test_new_match.py [--build DIR] [--source DIR]

On two hosts as test_two_hosts.py plays them (the server at 10.203.0.1 with --server, the client
at 10.203.0.2 with --join, a veth link between, one Xvfb): R after a fall brings both soldiers
back at full health; a soldier held walking left and up stops with its art in the field's
corner; a client
killed after the server's soldier fell, and a new one joining with HOST:PORT, start a fresh
match; so does a server killed after the client wounded it, and started again. Then, on one
desktop: a copy started without arguments plays with one started with --join 127.0.0.1; two
copies started without arguments open side by side on the screen; and a copy without a sound
device says so in one line. Nothing is paused: each check waits on what the copies do.
"""

import math
import os
import time

from gravelab import drills, hosts, sandbox, sight
from gravelab.constants import (FULL_HEALTH, GAME_PORT, HOST_A, PARK, PROMPT, SCREEN,
                                SILENT_CLIENT, WINDOW_SIZE)
from gravelab.picture import Backdrop
from gravelab.suite import Suite, check, until

SOLDIER_ART = (50, 43)                  # pixels of each soldier's art, unturned
NEXT_MATCH_BAND = (60, 435, 380, 45)    # where a window says how to start the next match
HINT_PIXELS = 300                       # about half of what the line covers
NEW_MATCH_WITHIN = 1.0                  # s from R to both copies at full health
GONE_WITHIN = 3.0                       # s from a kill to the old soldier gone from the window
LEFT = "The other player has left; waiting for a player\n"
NEW_SERVER = "The server at %s:%d is a new one: a new match starts\n"
NO_SOUND = "No sound device could be opened, so the game plays without sound"
SOUND_WORDS = ("sound", "audio", "alsa", "openal", "pulse", "oss", "snd_", "device")


def hint_pixels(lab, screen, game):
    """How many pixels of the band of the next-match line differ from the bare background."""
    grab = screen.grab(game.wid, NEXT_MATCH_BAND)
    check(grab is not None, "the %s's window could not be read" % game.name)
    return len(Backdrop(lab.source, NEXT_MATCH_BAND).drawn(grab.rgb))


def full_health_both(match, index, after_match=None):
    """Reports from index on in which each copy counts the other at full health (in a match
    numbered above after_match, if given), or None."""
    def fresh(r):
        return r.enemy_health == FULL_HEALTH and (after_match is None or r.match > after_match)
    s = match.server_feed.wait(fresh, index, timeout=0)
    c = match.client_feed.wait(fresh, index, timeout=0)
    return (s, c) if s and c else None


def reach(rotation):
    """How far the soldier's 50 x 43 art reaches from its centre on each axis, so turned."""
    c, s = abs(math.cos(math.radians(rotation))), abs(math.sin(math.radians(rotation)))
    return (SOLDIER_ART[0] / 2 * c + SOLDIER_ART[1] / 2 * s,
            SOLDIER_ART[0] / 2 * s + SOLDIER_ART[1] / 2 * c)


def wholly_inside(r):
    rx, ry = reach(r.rotation)
    return (rx - 0.01 <= r.x <= WINDOW_SIZE - rx + 0.01
            and ry - 0.01 <= r.y <= WINDOW_SIZE - ry + 0.01)


def at_corner(r):
    """The soldier's art touches the field's left and top edges."""
    rx, ry = reach(r.rotation)
    return abs(r.x - rx) < 0.5 and abs(r.y - ry) < 0.5


def soldier_drawn(lab, screen, game, where):
    return sight.soldier_drawn(screen, lab.source, game, where)


def kill_server_soldier(lab, match):
    """The client fires at the server's soldier until it counts it dead."""
    drills.hit_where_it_stands(lab, match.client, match.client_feed, match.server_feed,
                               match.client.park, until_dead=True)


def fires(lab, game, feed):
    """The soldier of game fires: a volley leaves towards a point beside it."""
    target = drills.aim_point(feed.fresh())
    reports = drills.fire(lab, game, feed, target, game.park, seconds=1.0)
    return drills.check_bullets(reports, target)


def two_hosts(lab, suite, link, match, screen):
    with suite.case("a server and a client on two hosts play"):
        server = match.start_server()
        match.start_client()
        check(match.wait_talking(5), "the copies did not talk: %s" % match.client.describe())
        # The server's soldier walks up, so that the soldiers stand apart.
        index = match.sent.mark()
        lab.keydown("w")
        server.pointer(250, 5)
        try:
            check(match.server_feed.wait(lambda r: r.y <= 120, index, timeout=3) is not None,
                  "the server's soldier did not walk up")
        finally:
            lab.pointer(*PARK)
            lab.keyup("w")
        check(match.server_feed.fresh().match == match.client_feed.fresh().match,
              "the copies do not play the same match")
    if suite.failed:
        return

    with suite.case("R after a fall: within %.0f s both soldiers are back at %d and the fallen "
                    "one fires" % (NEW_MATCH_WITHIN, FULL_HEALTH)):
        kill_server_soldier(lab, match)
        until(lambda: hint_pixels(lab, screen, match.server) >= HINT_PIXELS, 2, "the server's window saying how to start the next match")
        until(lambda: hint_pixels(lab, screen, match.client) >= HINT_PIXELS, 2, "the client's window saying it too")
        lab.screenshot("new-match-fallen-server", match.server.wid)
        lab.screenshot("new-match-fallen-client", match.client.wid)
        before = match.server_feed.fresh().match
        index = match.sent.mark()
        lab.keydown("r")
        match.server.pointer(400, 250)
        pressed = time.monotonic()
        try:
            until(lambda: full_health_both(match, index, before), NEW_MATCH_WITHIN, "both copies counting the other soldier at %d" % FULL_HEALTH)
        finally:
            lab.pointer(*PARK)
            lab.keyup("r")
        s, c = full_health_both(match, index, before)
        print("         both at %d %.2f s after R" % (FULL_HEALTH, max(s.time, c.time) - pressed))
        check(s.match == c.match == before + 1, "match numbers %s and %s after R in match %s"
              % (s.match, c.match, before))
        later = match.client_feed.fresh()
        check(later.enemy_health == FULL_HEALTH and not later.bullets,
              "the new match goes back: the client counts the server's soldier at %d"
              % later.enemy_health)
        check(hint_pixels(lab, screen, match.server) < HINT_PIXELS / 10,
              "the next-match line stays after the new match began")
        check(fires(lab, match.server, match.server_feed) >= 2,
              "the server's soldier does not fire in the new match")

    with suite.case("a soldier held walking left and up stays in the field"):
        index = match.sent.mark()
        lab.keydown("a", "w")
        match.client.pointer(400, 400)
        try:
            check(match.client_feed.wait(lambda r: at_corner(r), index, timeout=5)
                  is not None, "the client's soldier did not reach the corner")
            time.sleep(0.5)             # held against the corner for a while
        finally:
            lab.pointer(*PARK)
            lab.keyup("a", "w")
        reports = match.client_feed.since(index)
        outside = [(r.x, r.y, r.rotation) for r in reports if not wholly_inside(r)]
        check(not outside, "the client's soldier stood partly off the field at %s"
              % outside[:5])
        check(at_corner(reports[-1]), "the soldier ended at %s turned %.1f"
              % ((reports[-1].x, reports[-1].y), reports[-1].rotation))
        # Back into the field for the next cases, where the server's soldier can hit it.
        index = match.sent.mark()
        lab.keydown("s", "d")
        match.client.pointer(400, 400)
        try:
            check(match.client_feed.wait(lambda r: r.x >= 200, index, timeout=3) is not None,
                  "the client's soldier did not walk back into the field")
        finally:
            lab.pointer(*PARK)
            lab.keyup("s", "d")

    with suite.case("a new client after the server's soldier fell: the old soldier is gone "
                    "within %.0f s, the console says so, and the new client joining with "
                    "HOST:PORT starts a fresh match" % GONE_WITHIN):
        kill_server_soldier(lab, match)
        old = match.client_feed.fresh()
        where = (old.x, old.y)
        check(soldier_drawn(lab, screen, match.server, where) is not None,
              "the server's window does not show the client's soldier at %s" % (where,))
        killed = time.monotonic()
        match.client.kill()
        until(lambda: soldier_drawn(lab, screen, match.server, where) is None, GONE_WITHIN, "the old client's soldier leaving the server's window")
        gone = time.monotonic() - killed
        print("         the old soldier left the server's window %.2f s after the kill" % gone)
        check(gone >= SILENT_CLIENT - 0.3, "it left %.2f s after the kill, before the copy "
              "could know" % gone)
        check(match.server.wait_output(LEFT, 1), "the server's console says %r"
              % match.server.stdout)
        lab.screenshot("new-match-left", match.server.wid)
        match.start_client("%s:%d" % (HOST_A, GAME_PORT))
        check(match.wait_talking(5), "the new client and the server did not talk")
        index = match.sent.mark()
        until(lambda: full_health_both(match, index), 2, "both copies counting the other soldier at %d" % FULL_HEALTH)
        check(fires(lab, match.server, match.server_feed) >= 2,
              "the server's soldier does not fire with the new client")
        check(match.client_feed.fresh().enemy_health == FULL_HEALTH,
              "the new client counts the server's soldier at %d"
              % match.client_feed.fresh().enemy_health)

    with suite.case("a server killed after the client wounded it, and started again: the "
                    "client counts the new server's soldier at %d" % FULL_HEALTH):
        drills.hit_where_it_stands(lab, match.client, match.client_feed, match.server_feed,
                                   match.client.park)
        wounded = match.client_feed.fresh().enemy_health
        check(wounded < FULL_HEALTH, "the client counts the server's soldier at %d" % wounded)
        match.server.kill()
        index = match.sent.mark()
        match.start_server()
        line = NEW_SERVER % (HOST_A, GAME_PORT)
        check(match.client.wait_output(line, 5), "the client's console says %r"
              % match.client.stdout)
        check(match.client_feed.wait(lambda r: r.enemy_health == FULL_HEALTH, index, timeout=2)
              is not None, "the client does not count the new server's soldier at %d"
              % FULL_HEALTH)
        # No report of the old match comes back to undo it, for as long as a stray one could.
        index = match.sent.mark()
        time.sleep(0.5)
        later = {r.enemy_health for r in match.client_feed.since(index)}
        check(later == {FULL_HEALTH}, "the client's count went on as %s" % sorted(later))
        theirs = match.server_feed.fresh().enemy_health
        check(theirs == FULL_HEALTH, "the new server counts the client's soldier at %d" % theirs)

    for game in (match.client, match.server):
        game.kill()


def one_desktop(lab, suite):
    with suite.case("a copy started without arguments plays with one started with --join "
                    "127.0.0.1"):
        sent = lab.observer(GAME_PORT)
        server = lab.start_game("s")
        client = lab.start_game(None, argv=[lab.game_binary, "--join", "127.0.0.1"])
        client.role = "c"
        client.find_window()
        server.move(0, 0)
        client.move(600, 0)
        first = sent.wait_for(lambda p: p.dst_port == GAME_PORT, 0, 5)
        check(first is not None, "the client sent nothing")
        port = first.src_port
        server_feed = drills.Feed(sent, drills.server_report,
                                  accept=lambda p: p.src_port == GAME_PORT and p.dst_port == port)
        client_feed = drills.Feed(sent, drills.client_report,
                                  accept=lambda p: p.src_port == port)
        s, c = server_feed.fresh(), client_feed.fresh()
        check(s.match is None and c.match is not None,
              "only the client speaks network play: %s, %s" % (s.match, c.match))
        screen = lab.screen
        for game, where in ((server, (c.x, c.y)), (client, (s.x, s.y))):
            until(lambda: soldier_drawn(lab, screen, game, where) is not None, 2, "the %s's window showing the other soldier" % game.name)
        # The client's soldier walks right, apart from the server's.
        index = sent.mark()
        lab.keydown("d")
        client.pointer(480, 250)
        try:
            check(client_feed.wait(lambda r: r.x >= 400, index, timeout=3) is not None,
                  "the client's soldier did not walk right")
        finally:
            lab.pointer(*PARK)
            lab.keyup("d")
        # Each soldier's shots hurt the other: the plain server reads the client's soldier
        # and its count of the server's, past network play's section.
        for shooter, own, other in ((client, client_feed, server_feed),
                                    (server, server_feed, client_feed)):
            drills.hit_where_it_stands(lab, shooter, own, other, shooter.park)
        for game in (server, client):
            game.kill()

    with suite.case("two copies started without arguments open side by side, wholly on the "
                    "screen"):
        server = lab.start_game("s")
        client = lab.start_game("c")
        places = {g.name: lab.geometry(g.wid) for g in (server, client)}
        lab.screenshot("new-match-side-by-side")
        for name, (x, y, w, h) in places.items():
            check(0 <= x and 0 <= y and x + w <= SCREEN[0] and y + h <= SCREEN[1],
                  "the %s's window %s lies off the %s screen" % (name, (x, y, w, h), SCREEN))
        sx, sy, sw, sh = places["server"]
        cx, cy, cw, ch = places["client"]
        check(sx + sw <= cx, "the server's window %s does not lie left of the client's %s"
              % (places["server"], places["client"]))
        for game in (server, client):
            game.kill()

    with suite.case("without a sound device, at most one line about sound, also at a shot"):
        env = {k: v for k, v in os.environ.items() if k != "ALSOFT_DRIVERS"}
        game = lab.start_game("s", env=env)
        game.move(0, 0)
        lab.mousedown()
        game.pointer(400, 250)
        time.sleep(1.0)                 # three shots a second: the gun sounds at least twice
        lab.pointer(*PARK)
        lab.mouseup()
        console = (game.stdout + game.stderr).replace(PROMPT, "")
        said = [line for line in console.splitlines()
                if any(word in line.lower() for word in SOUND_WORDS)]
        print("         lines about sound: %s" % said)
        check(said == [NO_SOUND], "the console says of sound: %s" % said)
        game.kill()


def main(lab):
    suite = Suite("new_match", lab)
    lab.pointer(*PARK)
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    two_hosts(lab, suite, link, match, lab.screen)
    one_desktop(lab, suite)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
