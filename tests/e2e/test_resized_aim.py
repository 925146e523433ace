"""Aiming after the window has been resized: the scene stretches with the window, and the
pointer is read through the same fixed view, so the crosshair is drawn under the pointer and
the soldier turns and fires toward the point of the scene under it.

The game plays the server against a client of ours (whose soldier stands out of the way), so
that its datagrams report its soldier's rotation and bullets. Its window is made 1000 x 500:
each window pixel (x, y) then shows the field's point (x / 2, y).
"""


from gravelab import drills, sandbox
from gravelab.constants import PARK, SERVER_AT
from gravelab.peer import ClientSide
from gravelab.suite import Suite, check, until

WIDE = (1000, 500)
SOLDIER = (250.0, 250.0)         # the server's soldier on the field, where it starts
POINTS = [(400, 400), (900, 100), (100, 60), (998, 499)]   # window pixels, all inside
AROUND = 40                      # half the side of the square looked at round a point


def on_field(point):
    return (point[0] * 500.0 / WIDE[0], point[1] * 500.0 / WIDE[1])


def square(point):
    return (point[0] - AROUND, point[1] - AROUND, 2 * AROUND, 2 * AROUND)


def changed(a, b, side=2 * AROUND):
    """(x, y) in the square of every pixel that differs between two captures of it."""
    return [(i // 3 % side, i // 3 // side) for i in range(0, min(len(a), len(b)), 3)
            if a[i:i + 3] != b[i:i + 3]]


def main(lab):
    suite = Suite("resized_aim", lab)
    lab.pointer(*PARK)
    game = lab.start_game("s")
    game.move(*SERVER_AT)
    outside = (PARK[0] - SERVER_AT[0], PARK[1] - SERVER_AT[1])
    peer = lab.peer(0)
    side = ClientSide(request_every=None)
    side.place((30.0, 30.0))
    peer.stream(side.build)
    feed = drills.Feed(peer, drills.server_report)

    with suite.case("the window is made 1000 x 500"):
        lab.xdotool("windowsize", game.wid, *WIDE)
        until(lambda: game.geometry()[2:] == WIDE, 5)
        check(game.geometry()[2:] == WIDE, "the window is %dx%d" % game.geometry()[2:])
        start = feed.fresh()
        check((start.x, start.y) == SOLDIER, "the soldier stands at %s" % ((start.x, start.y),))

    with suite.case("the soldier turns toward the point of the field under the pointer"):
        for point in POINTS:
            want = drills.expected_rotation(SOLDIER, on_field(point))
            game.pointer(*point)
            got = feed.wait(lambda r: drills.angle_diff(r.rotation, want) < 0.01, timeout=3)
            last = feed.fresh()
            check(got is not None, "pointer at %s of the window, %s on the field: rotation "
                  "%.4f, expected %.4f" % (point, on_field(point), last.rotation, want))
        game.pointer(*outside)

    with suite.case("the crosshair is drawn under the pointer"):
        pointer, unstretched = (400, 400), (800, 400)
        # Nothing but the background is drawn in either square while the pointer is away.
        bare = [game.screenshot(None, crop=square(p)) for p in (pointer, unstretched)]
        game.pointer(*pointer)
        def aimed_now():
            shots = [game.screenshot(None, crop=square(p)) for p in (pointer, unstretched)]
            return shots if len(changed(bare[0], shots[0])) >= 50 else None

        # A busy machine may hold a frame back.
        aimed = (until(aimed_now, 5)
                 or [game.screenshot(None, crop=square(p)) for p in (pointer, unstretched)])
        shot = game.screenshot("resized-aim-crosshair")
        game.pointer(*outside)
        under = changed(bare[0], aimed[0])
        check(len(under) >= 50, "only %d pixels round the pointer at %s changed when it came "
              "there (see %s)" % (len(under), pointer, shot))
        centre = (sum(x for x, _ in under) / len(under) - AROUND + pointer[0],
                  sum(y for _, y in under) / len(under) - AROUND + pointer[1])
        check(abs(centre[0] - pointer[0]) <= 3 and abs(centre[1] - pointer[1]) <= 3,
              "the crosshair is centred on %s, the pointer is at %s (see %s)"
              % (centre, pointer, shot))
        away = changed(bare[1], aimed[1])
        check(not away, "%d pixels changed round %s, where the pointer's window pixels lie "
              "on the field (see %s)" % (len(away), unstretched, shot))

    with suite.case("shots fly toward the point of the field under the pointer"):
        pointer = (400, 400)
        reports = drills.fire(lab, game, feed, pointer, outside, seconds=1.2)
        shots = drills.check_bullets(reports, on_field(pointer))
        check(shots >= 2, "only %d shots in 1.2 s" % shots)

    with suite.case("closing the window ends the game"):
        peer.stop_stream()
        problem = game.close_and_exit(10)
        check(problem is None, problem)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
