"""A server started alone shows nothing of the other soldier and hurts nobody before a client
has placed it.

  - two seconds after its window appears, the top-left corner of the lone server's window
    (where the other soldier waits to be placed) is bare background;
  - the server fires at that corner for a while: its shots fly there (seen on screen) and its
    health read-out stays as it started ("Your health: 500", "Enemy's health: 500");
  - a real client then joins: every datagram the server sends it counts 500 for the client's
    soldier, and the client's read-out shows what the lone server's showed at the start.
"""

import time

from gravelab import drills, picture, sandbox
from gravelab.constants import CLIENT_AT, FULL_HEALTH, GAME_PORT, PARK, SERVER_AT
from gravelab.suite import Suite, check

CORNER = (0, 0, 90, 90)          # x, y, width, height in the window
READOUT = (280, 0, 220, 100)     # the two health lines
PATH = (60, 60, 120, 120)        # on the way from the soldier to the corner, clear of both
AIM = (15, 15)                   # the pointer while firing at the corner
FIRING = 4.0                     # s with the button held at most


def differing_pixels(a, b):
    return sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3])


def main(lab):
    suite = Suite("lone_server", lab)
    lab.pointer(*PARK)
    observer = lab.observer(GAME_PORT)
    server = lab.start_game("s")
    server.move(*SERVER_AT)
    outside = (PARK[0] - SERVER_AT[0], PARK[1] - SERVER_AT[1])

    with suite.case("the lone server's top-left corner shows nothing of the other soldier"):
        time.sleep(2.0)
        corner = server.screenshot(None, crop=CORNER)
        differ = picture.not_background(lab.source, corner, CORNER)
        shot = server.screenshot("lone-server-alone")
        check(differ == 0, "%d pixels of the corner are not the background (see %s)"
              % (differ, shot))
        start_readout = server.screenshot(None, crop=READOUT)

    with suite.case("shots at that corner take nothing from anybody"):
        lab.mousedown()
        flying = 0
        try:
            server.pointer(*AIM)
            end = time.monotonic() + FIRING
            while time.monotonic() < end:
                path = server.screenshot(None, crop=PATH)
                if picture.not_background(lab.source, path, PATH):
                    flying += 1
                    if flying == 1:
                        server.screenshot("lone-server-firing")
                    if flying == 3:
                        break
        finally:
            server.pointer(*outside)
            lab.mouseup()
        time.sleep(0.5)          # the last shot leaves the window
        readout = server.screenshot(None, crop=READOUT)
        differ = differing_pixels(readout, start_readout)
        shot = server.screenshot("lone-server-after-firing")
        check(differ == 0, "the health read-out changed while the server fired alone: %d "
              "pixels differ (see %s)" % (differ, shot))
        check(flying >= 3, "shots were seen on their way to the corner only %d times in %.0f s"
              % (flying, FIRING))
        check(not observer.since(0), "the lone server sent %d datagrams"
              % len(observer.since(0)))

    with suite.case("a client that joins then starts with 500"):
        client = lab.start_game("c")
        client.move(*CLIENT_AT)
        first = observer.wait_for(lambda d: d.src_port == GAME_PORT, timeout=10)
        check(first is not None, "the server never answered the client")
        time.sleep(1.5)
        sent = [drills.server_report(d) for d in observer.since(0) if d.src_port == GAME_PORT]
        healths = sorted({r.enemy_health for r in sent})
        check(healths == [FULL_HEALTH], "the server's %d datagrams count the client's soldier "
              "as %s" % (len(sent), healths))
        readout = client.screenshot(None, crop=READOUT)
        differ = differing_pixels(readout, start_readout)
        shot = client.screenshot("lone-server-client-joined")
        check(differ == 0, "the client's health read-out is not the lone server's first one "
              "(\"Your health: 500\"): %d pixels differ (see %s)" % (differ, shot))

    with suite.case("both close with status 0"):
        problems = [p for p in (server.close_and_exit(), client.close_and_exit()) if p]
        check(not problems, "; ".join(problems))

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
