"""Network play on two hosts with 50 ms of delay each way: each window draws the other soldier
where it is now, moving a step a frame, as a player sees it.

    test_smooth.py [--build DIR] [--source DIR] [--seconds 8]

The server runs in the test's namespace, the client on a second host joining it over a veth
link that delays every datagram by 50 ms each way (gravelab.hosts). Each soldier in turn walks
to and fro along a row of its window while the other window is read from the X server every
few milliseconds (gravelab.follow: the walk, the looks and the figures of
bench/other_soldier.py). In each window it checks how far the drawn soldier is from where its
copy has it while it walks at constant speed, how many of its frame-to-frame moves are double
steps (8 px or more, where a soldier walks 5 px a frame), and that it does not jump. The goals
are a median of 5 px, 10% of the moves and no move over 12 px; the machine is shared and
noisy (a copy held up for a few frames makes a long move and then catches up), so the test
fails only well beyond them, and prints its figures. The benchmark holds the exact ones. A
walk during which the walking copy ran under 48 frames a second (the machine was busy) is
walked again, once. Nothing is paused.
"""

import time

from gravelab import follow, hosts, impair, sandbox, sight
from gravelab.constants import PARK
from gravelab.suite import Suite, check

DELAY_MS = 50
SETTLE = 0.2               # s under the delay before the first walk: what left before it, landed
DISTANCE_LIMIT = 10.0      # px of median distance at constant speed (goal: 5)
DOUBLE_STEP_LIMIT = 0.30   # share of the moves that are double steps (goal: 0.10)
JUMP = 20.0                # px: a move this long is a jump (goal: no move over 12 px) ...
JUMP_LIMIT = 0.01          # ... of which at most this share of the moves, for the hitches
MOVES_AT_LEAST = 100       # moves counted in a walk, or it measured nothing


def add_arguments(parser):
    sandbox.seconds_option(parser, 8, "walking time for each soldier", limit=60)


def check_window(walk, f, name):
    sizes = [s for _, s in follow.moves(walk)[0]]
    jumps = follow.share(sizes, JUMP)
    print("         distance %.1f px (90th percentile %.1f, behind %+.1f) over %d looks; "
          "double steps %.0f%% of %d moves (%.0f%% at constant speed); largest move %.0f px, "
          "%d of %.0f px or more; overshoot at turns %s px; %.0f new drawings a second; "
          "walked at %.0f px/s"
          % (f.distance, f.distance90, f.behind, f.steady, 100 * f.double_steps, f.moves,
             100 * f.double_steps_steady, f.largest, sum(1 for s in sizes if s >= JUMP),
             JUMP, [round(o) for o in f.overshoots], f.drawings_per_s, f.speed))
    check(f.moves >= MOVES_AT_LEAST, "only %d frame-to-frame moves of the soldier were seen "
          "in the %s's window" % (f.moves, name))
    check(f.distance <= DISTANCE_LIMIT, "the %s's window draws the walking soldier %.1f px "
          "from where it is (median)" % (name, f.distance))
    check(f.double_steps <= DOUBLE_STEP_LIMIT, "%.0f%% of the soldier's moves in the %s's "
          "window are double steps" % (100 * f.double_steps, name))
    check(jumps <= JUMP_LIMIT, "%.1f%% of the soldier's moves in the %s's window are jumps of "
          "%.0f px or more" % (100 * jumps, name, JUMP))


def main(lab):
    suite = Suite("smooth", lab)
    lab.pointer(*PARK)
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    with suite.case("the two copies start and talk over the link"):
        match.start_server()
        match.start_client()
        check(match.wait_talking(5), "the copies did not talk")
        stage = follow.Stage(lab, match, lab.screen)
    if suite.failed:
        return suite.finish()

    with link.impair(DELAY_MS):
        time.sleep(SETTLE)
        for role, name, other in (("s", "client", "server"), ("c", "server", "client")):
            with suite.case("with %d ms each way the %s's window draws the %s's soldier where "
                            "it is, a step a frame" % (DELAY_MS, name, other)):
                check_window(*follow.measured_walk(stage, role, lab.args.seconds), name)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0], needs=(impair.DELAYQ,))
