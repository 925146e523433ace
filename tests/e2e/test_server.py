"""The game as the server, facing a client of ours.

The game starts first and holds port 4444; our peer plays the client from a port chosen by the
system. The server applies what its client reports directly (no prediction), stamps everything
it sends with its own clock in milliseconds, answers clock requests, and stays with the client
it adopted while that client keeps talking.
"""

import time

from gravelab import drills, sandbox, wire
from gravelab.constants import ALONE_AT, FULL_HEALTH, GAME_PORT, OUTSIDE, PARK
from gravelab.peer import ClientSide
from gravelab.suite import Suite, check, until

CORNER = (30.0, 470.0)      # where our soldier stands when it should be out of the line of fire
SILENCE = 1.5               # s: a client port this quiet may be replaced by another


def main(lab):
    suite = Suite("server", lab)
    lab.pointer(*PARK)
    observer = lab.observer()
    game = lab.start_game("s")
    game.move(*ALONE_AT)
    peer = lab.peer(0)
    feed = drills.Feed(peer, drills.server_report)
    client = ClientSide(request_every=None)
    client.place(CORNER)
    fired = []

    with suite.case("nothing is sent before the first client datagram"):
        time.sleep(1.0)
        seen = observer.since()
        check(not seen, "%d datagrams crossed the loopback, first: %s"
              % (len(seen), seen[:1]))

    with suite.case("first datagram: soldier at the centre, to the client's port"):
        peer.send(client.build())
        first = peer.recv(0, 3)
        check(first is not None, "no answer within 3 s to a client datagram")
        check(first.src_port == GAME_PORT, "sent from port %d" % first.src_port)
        r = drills.server_report(first)
        check((r.x, r.y, r.rotation, r.enemy_health, r.bullets, r.reply)
              == (250, 250, 0, 500, [], None),
              "first datagram: soldier (%g, %g) turned %g, enemy health %d, bullets %s, reply %s"
              % (r.x, r.y, r.rotation, r.enemy_health, r.bullets, r.reply))
        check(first.data == wire.encode_server(r.stamp, 250, 250, 0, 500),
              "bytes differ from the expected encoding: " + first.data.hex(" "))
    peer.stream(client.build)

    with suite.case("about 30 datagrams a second, stamped in milliseconds"):
        feed.fresh()                        # the server streams to our client
        index = peer.mark()
        time.sleep(2.0)
        got = peer.since(index)
        rate = len(got) / (got[-1].time - got[0].time) if len(got) > 1 else 0
        check(20 <= rate <= 34, "%d datagrams in 2 s: %.1f a second" % (len(got), rate))
        reports = [drills.server_report(d) for d in got]
        stamps = [r.stamp for r in reports]
        check(all(b > a for a, b in zip(stamps, stamps[1:])),
              "stamps do not increase: %s" % stamps)
        elapsed_ms = (got[-1].time - got[0].time) * 1000
        check(abs((stamps[-1] - stamps[0]) - elapsed_ms) < 0.1 * elapsed_ms + 50,
              "stamps advanced %d in %.0f ms" % (stamps[-1] - stamps[0], elapsed_ms))

    with suite.case("every clock request is answered first in the next datagram, with its "
                    "stamp"):
        # Requests a few frames apart reach the server in every phase of its sending.
        index = peer.mark()
        asked_from = len(client.requests)
        client.request_every = 0.21
        until(lambda: len(client.requests) - asked_from >= 19, 8, "our client sends 19 requests")
        client.request_every = None
        asked = client.requests[asked_from:]
        # The last request's reply leaves with the server's next datagram.
        until(lambda: set(asked) <= {r.reply[0] for r in feed.since(index) if r.reply}, 1.0)
        answered = [r for r in feed.since(index) if r.reply]
        check(len(asked) >= 15, "only %d requests sent" % len(asked))
        echoed = {r.reply[0] for r in answered}
        missing = [ms for ms in asked if ms not in echoed]
        check(not missing, "%d of %d requests unanswered: %s"
              % (len(missing), len(asked), missing))
        for r in answered:
            check(r.reply[0] in asked, "reply echoes %d, never sent" % r.reply[0])
            check(r.reply[1] == r.stamp, "reply says %d, datagram stamped %d"
                  % (r.reply[1], r.stamp))
            check(r.size == wire.server_size(len(r.bullets), True),
                  "%d bytes with a reply" % r.size)
        index = peer.mark()
        time.sleep(1.0)
        later = [r.reply for r in feed.since(index) if r.reply]
        check(not later, "replies without requests: %s" % later)

    rogue = lab.peer(0)
    rogue_side = ClientSide(request_every=0.25)
    rogue_side.place((250.0, 250.0))

    with suite.case("another local port gets nothing while the client talks, and cannot "
                    "kill the server's soldier"):
        rogue_side.health_for_game = 0
        rogue.stream(rogue_side.build)
        index = peer.mark()
        time.sleep(1.5)
        check(not rogue.since(0), "the server answered the other port: %d datagrams"
              % len(rogue.since(0)))
        check(len(peer.since(index)) >= 30, "the server stopped sending to its client")
        target = drills.aim_point(feed.fresh())
        reports = drills.fire(lab, game, feed, target, OUTSIDE, seconds=1.0)
        check(drills.check_bullets(reports, target) >= 2,
              "the server's soldier stopped firing after the other port reported it dead")
        rogue_side.health_for_game = FULL_HEALTH
        check(not rogue.since(0), "the server answered the other port")

    with suite.case("the server takes a new client port once the old one is silent ~1.5 s"):
        peer.stop_stream()
        quiet_from = time.monotonic()
        try:
            first = rogue.recv(0, SILENCE + 3.0)
        finally:
            # Back to the first port, the same way.
            rogue.stop_stream()
            index = peer.mark()
            peer.stream(client.build)
        check(first is not None, "the server never took the new port")
        waited = first.time - quiet_from
        check(SILENCE - 0.3 <= waited <= SILENCE + 1.0, "the server took the new port %.2f s "
              "after the old one went quiet" % waited)
        print("         new port taken %.2f s after the old one went quiet" % waited)
        back = peer.wait_for(lambda d: len(peer.since(index)) >= 15, index,
                             timeout=SILENCE + 3.0)
        check(back is not None, "the server never came back to the first port")

    with suite.case("datagrams that do not open with a soldier report move nothing"):
        index = peer.mark()
        junk = lab.peer(0)
        junk_data = [b"", b"\x00", b"\x00\x02\x00\x00\x00\x00", b"\x00\x03\x00\x00\x00\x01",
                     b"\x00\x07" + bytes(22)]
        sent = iter(junk_data * 10)
        junk.stream(lambda: next(sent, None))
        until(lambda: junk.sent == len(junk_data) * 10, 5, "our junk is all sent")
        feed.fresh()                        # and the server has run since
        check(not junk.since(0), "the server answered a datagram without a soldier report: "
              "%s" % junk.since(0)[:1])
        check(len(peer.since(index)) >= 10, "the server stopped sending to the client")
        junk.stop_stream()

    drills.controls(suite, lab, game, feed, OUTSIDE)

    with suite.case("bullets hit the client's soldier where it reports itself"):
        target = drills.aim_point(feed.fresh())
        client.place(CORNER)
        drills.heard(peer, feed)
        reports = drills.fire(lab, game, feed, target, OUTSIDE, seconds=1.2)
        shots = drills.check_bullets(reports, target)
        check(shots >= 2, "only %d shots in 1.2 s with the button held" % shots)
        fired.append(shots)
        check(drills.passes_through(reports, target), "no bullet passed %s" % (target,))
        healths = sorted({r.enemy_health for r in reports})
        check(healths == [500], "enemy health went %s with our soldier at %s, out of the "
              "line of fire" % (healths, CORNER))
        client.place(target, 180.0)
        drills.heard(peer, feed)
        fired.append(drills.wear_down(lab, game, feed, target, OUTSIDE, "server"))

    drills.death_is_final(suite, lab, game, feed, OUTSIDE, peer, client, fired, "server")

    with suite.case("closing the window ends the game"):
        peer.stop_stream()
        problem = game.close_and_exit(10)
        check(problem is None, problem)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
