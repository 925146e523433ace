"""The game as the client, facing a server of ours.

Our peer takes port 4444 first, so the game's own bind fails and it sends from a port chosen by
the system, as the second copy on a desktop does. The peer plays the server: it streams its
soldier (stamped with its own clock in milliseconds), answers the game's clock requests once
allowed to, and reports the health it decides for the game's soldier.
"""

import os
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import drills  # noqa: E402
import gamelab  # noqa: E402
from gamelab import check  # noqa: E402

PARK = (1270, 710)          # screen point outside the window, where the pointer rests
ORIGIN = (100, 100)         # where the window is moved
OUTSIDE = (-60, 250)        # window point just left of the window


class FakeServer:
    """Our side: streams server datagrams to the game at about 30 a second."""

    def __init__(self, peer):
        self.peer = peer
        self.t0 = time.monotonic()
        self.position = (0.0, 0.0)
        self.rotation = 180.0
        self.health_for_game = drills.FULL_HEALTH
        self.answer = False
        self.answered = []          # (client time, server time, when)
        self._scanned = 0
        self._lock = threading.Lock()

    def stamp(self):
        return int((time.monotonic() - self.t0) * 1000)

    def game_port(self):
        log = self.peer.since(max(0, self.peer.mark() - 1))
        return log[-1].src_port if log else None

    def build(self):
        with self._lock:
            log = self.peer.since(self._scanned)
            self._scanned += len(log)
            if not log and self._scanned == 0:
                return None
            stamp = self.stamp()
            reply = None
            requests = []
            for d in log:
                try:
                    requests.append(gamelab.decode_client(d.data).request)
                except gamelab.WireError:
                    pass    # the cases that read the game's datagrams report it
            requests = [t for t in requests if t is not None]
            if self.answer and requests:
                reply = (requests[-1], stamp)
                self.answered.append((requests[-1], stamp, time.monotonic()))
            return gamelab.encode_server(stamp, self.position[0], self.position[1],
                                         self.rotation, self.health_for_game, (), reply)

    def place(self, position):
        with self._lock:
            self.position = (float(position[0]), float(position[1]))


def main(lab):
    suite = gamelab.Suite("client", lab)
    lab.pointer(*PARK)
    peer = lab.peer(gamelab.GAME_PORT)
    game = lab.start_game("c")
    game.move(*ORIGIN)
    feed = drills.Feed(peer, drills.client_report)
    server = FakeServer(peer)
    peer.stream(server.build, port=lambda: server.game_port())
    fired = []

    with suite.case("first datagram: soldier at the centre, enemy at full health"):
        first = peer.recv(0, 10)
        check(first is not None, "nothing arrived on port 4444 within 10 s")
        r = drills.client_report(first)
        check(first.src_port != gamelab.GAME_PORT,
              "the client sent from 4444, which our server holds")
        check((r.x, r.y, r.rotation, r.enemy_health, r.bullets) == (250, 250, 0, 500, []),
              "first datagram says soldier (%g, %g) turned %g, enemy health %d, bullets %s"
              % (r.x, r.y, r.rotation, r.enemy_health, r.bullets))
        if r.request is None:
            check(first.data == gamelab.encode_client(250, 250, 0, 500),
                  "bytes differ from the expected encoding: " + first.data.hex(" "))

    target = (400, 250)
    server.place(target)

    with suite.case("before the first clock reply the enemy soldier is not placed"):
        check(not server.answered, "a reply was sent already")
        time.sleep(0.3)
        reports = drills.fire(lab, game, feed, target, OUTSIDE, seconds=1.2)
        shots = drills.check_bullets(reports, target)
        check(shots >= 2, "only %d shots in 1.2 s with the button held" % shots)
        fired.append(shots)
        check(drills.passes_through(reports, target),
              "no bullet came near %s, where our soldier is reported" % (target,))
        healths = sorted({r.enemy_health for r in reports})
        check(healths == [500], "enemy health went %s although the client cannot place our "
              "soldier before its clock is synchronised" % healths)
    server.answer = True

    with suite.case("the soldier faces the pointer"):
        drills.facing(lab, game, feed)

    with suite.case("keys and button do nothing with the pointer outside"):
        game.pointer(*OUTSIDE)
        drills.inert_outside(lab, game, feed, park=OUTSIDE)

    with suite.case("keys move the soldier 5 px a frame"):
        rate = drills.movement(lab, game, feed, inside=(490, 490), outside=OUTSIDE)
        print("         movement rate %.0f px/s" % rate)

    with suite.case("a clock request is answered"):
        log = peer.since(0)
        schedule = drills.RequestSchedule(log[0].time)
        for _ in range(3):
            for d in peer.since(0):
                r = drills.client_report(d)
                if r.request is not None:
                    schedule.saw(d.time, r.request)
            if server.answered:
                break
            # Make sure the next request leaves (see RequestSchedule), rather than wait.
            drills.force_request(schedule, game)
            time.sleep(0.5)
        check(server.answered, "no clock request arrived to be answered")
        print("         answered request %d with %d" % server.answered[0][:2])

    with suite.case("bullets wear down the placed enemy soldier in steps of 50"):
        check(server.answered, "no clock reply was sent, so the enemy cannot be placed")
        start = feed.fresh()
        target = drills.aim_point(start)
        server.place(target)
        time.sleep(0.3)
        fired.append(drills.wear_down(lab, game, feed, target, OUTSIDE, "client"))

    with suite.case("a soldier reported dead cannot fire, even when later reported alive"):
        check(fired and all(fired),
              "no earlier case saw the client fire, so no shot proves nothing")
        drills.dead_cannot_fire(lab, game, feed, OUTSIDE,
                                lambda health: setattr(server, "health_for_game", health))

    with suite.case("clock requests come every 3 s of the client's clock"):
        log = peer.since(0)
        requests = [(d.time, drills.client_report(d)) for d in log]
        requests = [(t, r) for t, r in requests if r.request is not None]
        check(requests, "no clock request in %.0f s" % (log[-1].time - log[0].time))
        t_first = log[0].time
        for t, r in requests:
            check(r.size == 30 + 12 * len(r.bullets), "request datagram of %d bytes with %d "
                  "bullets" % (r.size, len(r.bullets)))
            # The client's clock starts just before its first datagram (within a few frames).
            check(abs(r.request / 1000.0 - (t - t_first)) < 0.3,
                  "request stamped %d ms arrived %.3f s after the first datagram"
                  % (r.request, t - t_first))
        times = [r.request for _, r in requests]
        for earlier, later in zip([0] + times, times):
            # A lost request restarts the interval too; each comes in the first frame after
            # its 3 s (later if the machine held the client up), never before.
            periods = max(1, round((later - earlier) / 3000.0))
            check(0 <= later - earlier - 3000 * periods <= 300 * periods,
                  "requests stamped %d and %d ms: not a multiple of 3 s apart" % (earlier,
                                                                                  later))
        print("         requests at %s ms" % times)

    with suite.case("closing the window ends the game"):
        peer.stop_stream()
        game.close_window()
        check(game.wait_output(gamelab.EXIT_PROMPT, 10), "no exit prompt: %r" % game.stdout)
        status = game.wait_exit(10)
        check(status == 0, "exit status %s" % status)

    return suite.finish()


if __name__ == "__main__":
    gamelab.sandboxed(main)
