"""A server started alone shows nothing of the other soldier and hurts nobody before a client
has placed it.

  - two seconds after its window appears, the top-left corner of the lone server's window
    (where the other soldier waits to be placed) is bare background;
  - the server fires at that corner; a client of ours joins while it still fires, with its
    soldier out of the line of fire: the server's datagrams list the shots flying to the
    corner and count 500 for the client's soldier from the first one on;
  - once that client has gone, a real client joins: the server's datagrams to it count 500,
    and its health read-out shows what the lone server's showed at the start ("Your health:
    500", "Enemy's health: 500").
"""

import time

from gravelab import drills, picture, sandbox
from gravelab.constants import CLIENT_AT, FULL_HEALTH, GAME_PORT, PARK, SERVER_AT
from gravelab.peer import ClientSide
from gravelab.suite import Suite, check, until

CORNER = (0, 0, 90, 90)          # x, y, width, height in the window
READOUT = (280, 0, 220, 100)     # the two health lines
AIM = (15, 15)                   # the pointer while firing at the corner
ALONE = 2.0                      # s of firing before a client joins: six shots
AWAY = (470.0, 470.0)            # our client's soldier, opposite the corner
SILENCE = 1.5                    # s after which the server takes another client


def main(lab):
    suite = Suite("lone_server", lab)
    lab.pointer(*PARK)
    observer = lab.observer(GAME_PORT)
    server = lab.start_game("s")
    server.move(*SERVER_AT)
    outside = (PARK[0] - SERVER_AT[0], PARK[1] - SERVER_AT[1])
    client = None

    with suite.case("the lone server's top-left corner shows nothing of the other soldier"):
        time.sleep(2.0)
        corner = server.screenshot(None, crop=CORNER)
        differ = len(picture.Backdrop(lab.source, CORNER).drawn(corner))
        shot = server.screenshot("lone-server-alone")
        check(differ == 0, "%d pixels of the corner are not the background (see %s)"
              % (differ, shot))
        start_readout = server.screenshot(None, crop=READOUT)

    with suite.case("a client that joins while the server fires at that corner has 500"):
        peer = lab.peer(0)
        side = ClientSide(request_every=None)
        side.place(AWAY)
        feed = drills.Feed(peer, drills.server_report)
        lab.mousedown()
        try:
            server.pointer(*AIM)
            time.sleep(ALONE)
            check(not observer.since(0), "the lone server sent %d datagrams"
                  % len(observer.since(0)))
            peer.stream(side.build)
            check(peer.recv(0, 5) is not None, "the server never answered our client")
            time.sleep(0.7)
        finally:
            server.pointer(*outside)
            lab.mouseup()
            peer.stop_stream()
        reports = feed.since(0)
        healths = sorted({r.enemy_health for r in reports})
        check(healths == [FULL_HEALTH], "the server's %d datagrams count our client's soldier "
              "as %s" % (len(reports), healths))
        check(drills.check_bullets(reports, AIM) >= 1, "the server's datagrams list no shot "
              "flying to the corner")
        drills.wait_no_bullets(feed)         # the last shot has left the window
        feed.fresh()
        readout = server.screenshot(None, crop=READOUT)
        differ = picture.differing_pixels(readout, start_readout)
        shot = server.screenshot("lone-server-after-firing")
        check(differ == 0, "the server's health read-out changed: %d pixels differ (see %s)"
              % (differ, shot))

    with suite.case("a real client that joins next starts with 500 too"):
        time.sleep(SILENCE)
        mark = observer.mark()
        client = lab.start_game("c")
        client.move(*CLIENT_AT)
        first = observer.wait_for(lambda d: d.src_port == GAME_PORT and d.dst_port != peer.port,
                                  mark, timeout=10)
        check(first is not None, "the server never answered the real client")
        def to_client():
            return [d for d in observer.since(mark)
                    if d.src_port == GAME_PORT and d.dst_port == first.dst_port]

        until(lambda: len(to_client()) >= 30, 5, "the server sends the real client 30 datagrams")
        sent = [drills.server_report(d) for d in to_client()]
        healths = sorted({r.enemy_health for r in sent})
        check(healths == [FULL_HEALTH], "the server's %d datagrams count the client's soldier "
              "as %s" % (len(sent), healths))
        readout = client.screenshot(None, crop=READOUT)
        differ = picture.differing_pixels(readout, start_readout)
        shot = client.screenshot("lone-server-client-joined")
        check(differ == 0, "the client's health read-out is not the lone server's first one "
              "(\"Your health: 500\"): %d pixels differ (see %s)" % (differ, shot))

    with suite.case("both close with status 0"):
        problems = [game.close_and_exit() for game in (server, client) if game]
        problems = [p for p in problems if p]
        check(not problems, "; ".join(problems))

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
