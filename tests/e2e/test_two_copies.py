"""Two copies of the game on one desktop: a server started first, then a client.

Both windows sit side by side; the pointer drives whichever copy it is in (keys and buttons are
global under X). A raw packet socket on the loopback sees every datagram between them. Nothing
is paused: each check holds on what the copies do by themselves.
"""

import time

from gravelab import drills, match as matches, picture, sandbox
from gravelab.constants import (FIRST_REPLY_WITHIN, GAME_PORT, REQUEST_PERIOD,
                                WINDOW_SIZE)
from gravelab.suite import Suite, check, until

CORNER = (60, 60)            # the top-left corner of a window: x, y, width, height from 0, 0
SAME_WITHIN = 2.0            # s after the client's window by which both show the same field


def check_bare_corners(lab, match, when):
    """Neither window shows anything in its top-left corner but the background: no soldier
    and no bullet marker waiting there."""
    for name, game in match.games():
        corner = game.screenshot(None, crop=(0, 0) + CORNER)
        differ = len(picture.Backdrop(lab.source, (0, 0) + CORNER).drawn(corner))
        if differ:
            shot = game.screenshot("two-copies-%s-%s" % (when, name))
        check(differ == 0, "%s: %d pixels of the %s's top-left corner are not the background "
              "(see %s)" % (when, differ, name, shot if differ else ""))


def main(lab):
    suite = Suite("two_copies", lab)
    match = matches.Match(lab, arrivals=False)
    observer = match.sent
    match.start(close_stdin=False)
    server, client = match.server, match.client

    with suite.case("before the first reply each window shows the other soldier where it "
                    "stands, and no bullet marker"):
        # Both soldiers stand at the centre, neither has fired: the two windows show the same,
        # once each has drawn a frame after the other's first datagram (a busy machine may
        # take a few frames), and well before the client's first clock request at 3 s.
        while True:
            seen = {}
            for name, game in match.games():
                seen[name] = game.screenshot(None, crop=(0, 0, WINDOW_SIZE, WINDOW_SIZE))
            synced = match.replies()
            differ = picture.differing_pixels(seen["server"], seen["client"])
            if not differ or synced or time.monotonic() - match.client_window_at > SAME_WITHIN:
                break
            time.sleep(0.05)
        if differ:
            server.screenshot("two-copies-first-server")
            client.screenshot("two-copies-first-client")
        check(differ == 0, "%d pixels differ between the two windows %.1f s after the "
              "client's window appeared%s" % (differ, time.monotonic() - match.client_window_at,
                                              " (after a clock reply)" if synced else ""))
        check_bare_corners(lab, match, "first")

    with suite.case("datagrams flow both ways, the server answering the client's port"):
        check(match.client_port != GAME_PORT, "the client sends from 4444 too")
        index = observer.mark()
        time.sleep(1.0)
        log = observer.since(index)
        ups = [d for d in log if d.dst_port == GAME_PORT]
        downs = [d for d in log if d.src_port == GAME_PORT]
        check(20 <= len(ups) <= 36 and 20 <= len(downs) <= 36,
              "in 1 s: %d datagrams to the server, %d to the client" % (len(ups), len(downs)))
        ports = {d.src_port for d in ups}
        check(len(ports) == 1 and {d.dst_port for d in downs} == ports,
              "client sends from %s, server sends to %s"
              % (ports, {d.dst_port for d in downs}))
        for r in map(drills.client_report, ups):
            check((r.x, r.y, r.enemy_health) == (250, 250, 500), "client reports %s" % (r,))
        for r in map(drills.server_report, downs):
            check((r.x, r.y, r.enemy_health) == (250, 250, 500), "server reports %s" % (r,))

    with suite.case("the first clock reply comes within %.0f s of the client's window"
                    % FIRST_REPLY_WITHIN):
        got = match.first_replies()
        check(got, "no reply %.0f s after the client's window appeared"
              % FIRST_REPLY_WITHIN)
        first_send = match.client_feed.wait(index=0, timeout=1)
        at, reply, stamp = got[0]
        check(reply[1] == stamp, "reply time %d, datagram stamp %d" % (reply[1], stamp))
        print("         first reply %s %.2f s after the client's window, %.2f s after its "
              "first datagram" % (reply, at - match.client_window_at, at - first_send.time))

    with suite.case("each copy moves only while the pointer is inside it"):
        # Right in the client, left in the server, so the soldiers end up apart.
        drills.walk_apart(lab, match)

    with suite.case("the client hits the server's soldier where it stands"):
        # Only until the first hit shows, so that the server's soldier lives on.
        drills.hit_where_it_stands(lab, client, match.client_feed, match.server_feed,
                                   client.park)

    with suite.case("the server's bullets kill the client's soldier, which then cannot fire"):
        drills.hit_where_it_stands(lab, server, match.server_feed, match.client_feed,
                                   server.park, until_dead=True)
        lab.screenshot("two-copies-fight")
        # The server has told the client of its death, and the client has run since.
        match.server_feed.fresh()
        match.client_feed.fresh()
        s = match.server_feed.fresh()
        reports = drills.fire(lab, client, match.client_feed, (int(s.x), int(s.y)),
                              client.park, seconds=1.2)
        check(len(reports) >= 20, "the dead client stopped sending")
        check(not any(r.bullets for r in reports), "the dead client fired")

    with suite.case("with no bullet in flight, no bullet marker shows"):
        drills.wait_no_bullets(match.client_feed)
        drills.wait_no_bullets(match.server_feed)
        # Each copy has heard the other's empty list and drawn frames since.
        match.client_feed.fresh()
        match.server_feed.fresh()
        check_bare_corners(lab, match, "after")

    with suite.case("on a clean link every clock request on the wire is answered"):
        # Four requests at least: the fourth leaves about 12 s after the client's loop starts.
        def requests_on_wire():
            return matches.requests_sent(d for d in observer.since(0) if match.is_client_send(d))

        until(lambda: len(requests_on_wire()) >= 4,
              max(0.0, match.client_window_at + 4 * REQUEST_PERIOD + 3 - time.monotonic()),
              "the client sends its fourth clock request")
        requests = requests_on_wire()
        # Each reply leaves within a frame or two of its request.
        until(lambda: not matches.unanswered(requests, match.replies(), within=0.2), 1.0)
        now = time.monotonic()
        answers = match.replies()
        check(len(requests) >= 4, "only %d requests in %.0f s"
              % (len(requests), now - match.client_window_at))
        missing = matches.unanswered(requests, answers, within=0.2)
        check(not missing, "%d of %d requests without a reply: %s"
              % (len(missing), len(requests), [ms for _, ms in missing]))
        print("         %d requests, all answered" % len(requests))

    server.screenshot("two-copies-server")
    client.screenshot("two-copies-client")

    matches.close_after_enter_cases(suite, [server, client])

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
