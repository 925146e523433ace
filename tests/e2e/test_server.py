"""The game as the server, facing a client of ours.

The game starts first and holds port 4444; our peer plays the client from a port chosen by the
system. The server applies what the client reports directly (no prediction), stamps everything
it sends with its own clock in milliseconds and answers clock requests.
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

PARK = (1270, 710)
ORIGIN = (100, 100)
OUTSIDE = (-60, 250)
CORNER = (30.0, 470.0)      # where our soldier stands when it should be out of the line of fire


class FakeClient:
    """Our side: streams client datagrams to port 4444 at about 30 a second."""

    def __init__(self):
        self.position = CORNER
        self.rotation = 0.0
        self.health_for_game = drills.FULL_HEALTH
        self.bullets = []
        self.requests = False
        self.sent_requests = []
        self._next_request = 1000
        self._lock = threading.Lock()

    def build(self):
        with self._lock:
            request = None
            if self.requests:
                request = self._next_request
                self._next_request += 7
                self.sent_requests.append(request)
            return gamelab.encode_client(self.position[0], self.position[1], self.rotation,
                                         self.health_for_game, self.bullets, request)


def main(lab):
    suite = gamelab.Suite("server", lab)
    lab.pointer(*PARK)
    observer = lab.observer()
    game = lab.start_game("s")
    game.move(*ORIGIN)
    peer = lab.peer(0)
    feed = drills.Feed(peer, drills.server_report)
    client = FakeClient()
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
        check(first.src_port == gamelab.GAME_PORT, "sent from port %d" % first.src_port)
        r = drills.server_report(first)
        check((r.x, r.y, r.rotation, r.enemy_health, r.bullets, r.reply)
              == (250, 250, 0, 500, [], None),
              "first datagram: soldier (%g, %g) turned %g, enemy health %d, bullets %s, reply %s"
              % (r.x, r.y, r.rotation, r.enemy_health, r.bullets, r.reply))
        check(first.data == gamelab.encode_server(r.stamp, 250, 250, 0, 500),
              "bytes differ from the expected encoding: " + first.data.hex(" "))
    peer.stream(client.build)

    with suite.case("about 30 datagrams a second, stamped in milliseconds"):
        time.sleep(0.3)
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

    with suite.case("a clock request is answered first, with the stamp of the datagram"):
        # The server answers only a request that it takes in a frame in which it also sends
        # (every other frame). At 40 datagrams a second ours arrive in every phase of that.
        peer.stream(client.build, interval=0.025)
        client.requests = True
        index = peer.mark()
        time.sleep(1.5)
        client.requests = False
        peer.stream(client.build)
        time.sleep(0.3)
        answered = [r for r in feed.since(index) if r.reply]
        check(len(answered) >= 3, "only %d replies to 1.5 s of requests" % len(answered))
        for r in answered:
            check(r.reply[0] in client.sent_requests, "reply echoes %d, never sent"
                  % r.reply[0])
            check(r.reply[1] == r.stamp, "reply says %d, datagram stamped %d"
                  % (r.reply[1], r.stamp))
            check(r.size == 32 + 18 * len(r.bullets), "%d bytes with a reply" % r.size)
        index = peer.mark()
        time.sleep(1.0)
        later = [r.reply for r in feed.since(index) if r.reply]
        check(not later, "replies without requests: %s" % later)

    with suite.case("the server sends to the port of the latest client soldier report"):
        peer.stop_stream()
        other = lab.peer(0)
        other.stream(client.build)
        time.sleep(0.4)
        index, other_index = peer.mark(), other.mark()
        time.sleep(0.5)
        check(not peer.since(index), "still sending to the old port")
        check(len(other.since(other_index)) >= 10, "not sending to the new port")
        other.stop_stream()
        # Datagrams that do not open with a soldier report do not move the destination.
        junk = lab.peer(0)
        junk_data = [b"", b"\x00", b"\x00\x02\x00\x00\x00\x00", b"\x00\x03\x00\x00\x00\x01",
                     b"\x00\x07" + bytes(22)]
        sent = iter(junk_data * 10)
        junk.stream(lambda: next(sent, None))
        other_index, junk_index = other.mark(), junk.mark()
        time.sleep(0.5)
        check(not junk.since(junk_index), "the server answered a datagram without a soldier "
              "report: %s" % junk.since(junk_index)[:1])
        check(len(other.since(other_index)) >= 10, "the server stopped sending to the client")
        junk.stop_stream()
        peer.stream(client.build)
        time.sleep(0.3)
        index = peer.mark()
        time.sleep(0.3)
        check(len(peer.since(index)) >= 5, "not back to the first port")

    with suite.case("the soldier faces the pointer"):
        drills.facing(lab, game, feed)

    with suite.case("keys and button do nothing with the pointer outside"):
        game.pointer(*OUTSIDE)
        drills.inert_outside(lab, game, feed, park=OUTSIDE)

    with suite.case("keys move the soldier 5 px a frame"):
        rate = drills.movement(lab, game, feed, inside=(490, 490), outside=OUTSIDE)
        print("         movement rate %.0f px/s" % rate)

    with suite.case("bullets hit the client's soldier where it reports itself"):
        target = drills.aim_point(feed.fresh())
        client.position = CORNER
        time.sleep(0.2)
        reports = drills.fire(lab, game, feed, target, OUTSIDE, seconds=1.2)
        shots = drills.check_bullets(reports, target)
        check(shots >= 2, "only %d shots in 1.2 s with the button held" % shots)
        fired.append(shots)
        check(drills.passes_through(reports, target), "no bullet passed %s" % (target,))
        healths = sorted({r.enemy_health for r in reports})
        check(healths == [500], "enemy health went %s with our soldier at %s, out of the "
              "line of fire" % (healths, CORNER))
        client.position = (float(target[0]), float(target[1]))
        client.rotation = 180.0
        time.sleep(0.2)
        fired.append(drills.wear_down(lab, game, feed, target, OUTSIDE, "server"))

    with suite.case("a soldier reported dead cannot fire, even when later reported alive"):
        check(fired and all(fired),
              "no earlier case saw the server fire, so no shot proves nothing")
        drills.dead_cannot_fire(lab, game, feed, OUTSIDE,
                                lambda health: setattr(client, "health_for_game", health))

    with suite.case("closing the window ends the game"):
        peer.stop_stream()
        game.close_window()
        check(game.wait_output(gamelab.EXIT_PROMPT, 10), "no exit prompt: %r" % game.stdout)
        status = game.wait_exit(10)
        check(status == 0, "exit status %s" % status)

    return suite.finish()


if __name__ == "__main__":
    gamelab.sandboxed(main)
