"""The game as the client, facing a server of ours.

Our peer takes port 4444 first and plays the server: it streams its soldier (stamped with its
own clock in milliseconds), answers the game's clock requests once allowed to, and reports the
health it decides for the game's soldier. The client sends from a port the system chose.
"""


from gravelab import drills, sandbox, wire
from gravelab.constants import (ALONE_AT, FULL_HEALTH, GAME_PORT, OUTSIDE, PARK,
                                REQUEST_PERIOD)
from gravelab.peer import ServerSide
from gravelab.suite import Suite, check, until


def main(lab):
    suite = Suite("client", lab)
    lab.pointer(*PARK)
    peer = lab.peer(GAME_PORT)
    game = lab.start_game("c")
    game.move(*ALONE_AT)
    feed = drills.Feed(peer, drills.client_report)
    server = ServerSide(peer, answer=False)
    peer.stream(server.build, port=server.client_port)
    fired = []

    with suite.case("first datagram: soldier at the centre, enemy at full health"):
        first = peer.recv(0, 10)
        check(first is not None, "nothing arrived on port 4444 within 10 s")
        r = drills.client_report(first)
        check(first.src_port != GAME_PORT, "the client sent from 4444, the server's port")
        check((r.x, r.y, r.rotation, r.enemy_health, r.bullets) == (250, 250, 0, 500, []),
              "first datagram says soldier (%g, %g) turned %g, enemy health %d, bullets %s"
              % (r.x, r.y, r.rotation, r.enemy_health, r.bullets))
        if r.request is None:
            check(first.data == wire.encode_client(250, 250, 0, 500),
                  "bytes differ from the expected encoding: " + first.data.hex(" "))

    target = (400, 250)
    server.place(target)

    with suite.case("before the first clock reply the enemy soldier stands where reported"):
        check(not server.answered, "a reply was sent already")
        drills.heard(peer, feed)
        reports = drills.fire(lab, game, feed, target, OUTSIDE,
                              until=lambda r: r.enemy_health < FULL_HEALTH, timeout=3)
        shots = drills.check_bullets(reports, target)
        check(shots >= 1, "no shot with the button held")
        fired.append(shots)
        check(drills.passes_through(reports, target),
              "no bullet came near %s, where our soldier is reported" % (target,))
        health = drills.check_health_steps(reports)
        check(health < FULL_HEALTH, "shots at %s, where our soldier is reported, left its "
              "health at %d before the first reply" % (target, health))
    server.answer = True

    drills.controls(suite, lab, game, feed, OUTSIDE)

    with suite.case("a clock request is answered"):
        until(lambda: server.answered, REQUEST_PERIOD + 1.0,
              "a clock request arrives to be answered")
        print("         answered request %d with %d" % server.answered[0][:2])

    with suite.case("bullets wear down the enemy soldier in steps of 50"):
        start = feed.fresh()
        target = drills.aim_point(start)
        server.place(target)
        drills.heard(peer, feed)
        fired.append(drills.wear_down(lab, game, feed, target, OUTSIDE, "client"))

    drills.death_is_final(suite, lab, game, feed, OUTSIDE, peer, server, fired, "client")

    with suite.case("a clock request every 3 s from the first send on, none left out"):
        log = peer.since(0)
        requests = [(d.time, drills.client_report(d)) for d in log]
        requests = [(t, r) for t, r in requests if r.request is not None]
        check(len(requests) >= 3, "%d clock requests in %.0f s"
              % (len(requests), log[-1].time - log[0].time))
        t_first = log[0].time
        for t, r in requests:
            check(r.size == wire.client_size(len(r.bullets), True),
                  "request datagram of %d bytes with %d bullets" % (r.size, len(r.bullets)))
            # The client's clock starts just before its first datagram (within a few frames).
            check(abs(r.request / 1000.0 - (t - t_first)) < 0.3,
                  "request stamped %d ms arrived %.3f s after the first datagram"
                  % (r.request, t - t_first))
        times = [r.request for _, r in requests]
        # Each request goes in the first datagram sent 3 s or more after the one before (or
        # after the clock started): not later than the send interval and a few frames.
        for earlier, later in zip([0] + times, times):
            check(3000 <= later - earlier <= 3200,
                  "requests stamped %d and %d ms: not one 3 s send apart" % (earlier, later))
        print("         requests at %s ms" % times)

    with suite.case("closing the window ends the game"):
        peer.stop_stream()
        problem = game.close_and_exit(10)
        check(problem is None, problem)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
