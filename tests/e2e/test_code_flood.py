"""A friend joins a host over the internet within a few seconds while a spray from many
addresses asks it for answers, and a flood that the host can bear ends nothing.

    test_code_flood.py [--rate 50000] [--seconds 10] [--build DIR] [--source DIR]

In the namespaces of test_internet.py, a host started with --server --internet waits. First
gravelab.codespray sends it hellos and sealed datagrams under nonces it never handed out, 6667
a second, each from another of a hundred thousand addresses, and a friend with the code starts
2 s into it: checked, with the kernel's times on the router's outside link, that the host's
first datagram of the match reaches the friend within JOIN_WITHIN of the friend's first hello.
Then, while they play, a flood of the same datagrams at --rate a second from 4096 addresses in
turn for --seconds: checked that the match's datagrams never stop long enough either way for a
copy to count the other as gone, and that neither console says so. The host's CPU and the
match's rates with and without the flood are printed (bench/flood_hold.py runs the flood at
several rates for the figure in docs/RELIABILITY.md).
"""

import time

from gravelab import attack, sandbox, wire
from gravelab.constants import GAME_PORT, INTERNET_PLAYER, PARK, ROUTER_OUTSIDE
from gravelab.suite import Suite, check, until

SPRAY_COUNT = 100000
SPRAY_RATE = 6667.0
FRIEND_AFTER = 2.0       # s into the spray
JOIN_WITHIN = 5.0        # s from the friend's first hello to the host's first datagram of play
LONGEST_GAP = 1.5        # s: the silence that counts as gone
FLOOD_ADDRESSES = 4096


def add_arguments(parser):
    parser.add_argument("--rate", type=float, default=50000.0,
                        help="datagrams a second of the flood")
    sandbox.seconds_option(parser, 10, "length of the flood")


def main(lab):
    suite = Suite("code_flood", lab)
    lab.pointer(*PARK)
    played = attack.InternetMatch(lab, start_friend=False)

    with suite.case("a friend joins within %.0f s under a spray from %d addresses, %d a second"
                    % (JOIN_WITHIN, SPRAY_COUNT, SPRAY_RATE)):
        spray = played.spray(SPRAY_COUNT, SPRAY_RATE)
        time.sleep(FRIEND_AFTER)
        started = time.monotonic()
        client = played.friend()
        check(client.wait_output(attack.REACHED, 20), "the friend did not reach the host: %s"
              % client.describe())
        port = played.player_port()
        seen = played.outside.since(0)
        hello = [d.time for d in seen if (d.src, d.dst, d.dst_port) ==
                 (INTERNET_PLAYER, ROUTER_OUTSIDE, GAME_PORT) and d.time >= started]
        play = [d.time for d in seen if played.to_player(d) and
                wire.decode_server(d.data, lenient=True) is not None]
        check(hello and play, "the friend's hello or the host's play not seen on the link")
        joined = play[0] - hello[0]
        print("         the friend's first hello to the host's first datagram of play: %.2f s"
              % joined)
        check(joined <= JOIN_WITHIN, "the friend waited %.1f s" % joined)
        check("No answer" not in client.stdout, "the friend read: %r" % client.stdout)
        spray.communicate(timeout=SPRAY_COUNT / SPRAY_RATE + 30)

    if suite.failed:
        return suite.finish()
    time.sleep(2.0)
    quiet = played.figures(time.monotonic() - 2.0, time.monotonic())
    quiet_cpu = played.host_cpu()
    time.sleep(2.0)
    quiet["host_cpu"] = (played.host_cpu() - quiet_cpu) / 2.0
    print("         without a flood: %s" % quiet)

    with suite.case("a flood of %d a second from %d addresses for %.0f s ends nothing"
                    % (lab.args.rate, FLOOD_ADDRESSES, lab.args.seconds)):
        said = (len(played.server.stdout), len(played.client.stdout))
        figures = played.flood(lab.args.rate, lab.args.seconds, FLOOD_ADDRESSES)
        print("         with the flood: %s" % figures)
        for name in ("host", "player"):
            check(figures[name + "_gap"] < LONGEST_GAP, "the %s's datagrams stopped for %.2f s"
                  % (name, figures[name + "_gap"]))
        for game, at in ((played.server, said[0]), (played.client, said[1])):
            check("left" not in game.stdout[at:], "%s said: %r" % (game.name, game.stdout[at:]))

    played.server.kill()
    played.client.kill()
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
