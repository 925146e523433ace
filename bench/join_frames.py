"""The longest frame around a join with the code, against the longest frame of steady play.

In the namespaces of tests/e2e/test_internet.py (a home behind a router with miniupnpd, the
internet beyond it), a host started with --server --internet stays up while a player on the
internet joins it with --code, --rounds times, each copy under the LD_PRELOAD shim
build/bench/libframetap.so. The join is when the host's salt reaches the player (seen on the
link between the router and the player): the player stretches the code with it then (about
0.2 s of Argon2id), which it does on a thread beside its frame loop. For each round:

  join      longest interval between two displayed frames from 0.5 s before the salt arrived
            to 2.5 s after it (the stretch, the first sealed datagrams, the first of the match)
  steady    the same over the 5 s from 4 s after it (the match under way)

for the player's window and for the host's. Figures only: the script exits 0 whatever they are
(1 when a round could not be played).

Usage, from the project root:
    scripts/in-sandbox.sh python3 -m bench.join_frames [--rounds 5]
(or python3 -m bench.join_frames, which makes its own sandbox).
"""

import os
import re
import shlex
import statistics
import sys
import tempfile
import time

from gravelab import router, sandbox, wire
from gravelab.constants import GAME_PORT, INTERNET_PLAYER, PARK, ROUTER_OUTSIDE
from gravelab.frametap import SHIM, Tap, environment
from gravelab.game import Game
from gravelab.hosts import LinkObserver
from gravelab.suite import until

CODE_LINE = re.compile(r"--code ([2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4})\n")
BEFORE, AFTER = 0.5, 2.5        # s around the salt's arrival: the join
STEADY_FROM, STEADY = 4.0, 5.0  # s after it, and how long: steady play


def start(lab, net, host, path, *args):
    game = Game(lab, None, argv=host.command([lab.game_binary] + list(args), cwd=lab.source),
                cwd=lab.source, env=environment(lab.build, path), close_stdin=False,
                find_window=False)
    game.role = "s" if "--server" in args else "c"
    game.host = host
    game.find_window()
    return game


def longest(tap, t0, t1):
    swaps = [wall for wall, _ in tap.read()[1]]
    inside = [b - a for a, b in zip(swaps, swaps[1:]) if t0 <= b <= t1]
    return max(inside) * 1000 if inside else None


def add_arguments(parser):
    parser.add_argument("--rounds", type=int, default=5)


def main(lab):
    rounds = max(1, min(lab.args.rounds, 20))
    sandbox.require_built(lab.build, SHIM)
    lab.pointer(*PARK)
    net = router.Internet(lab)
    net.router.start_daemon(upnp=False, natpmp=True)
    outside = net.internet.call(lambda: LinkObserver(interface="in1"))
    lab.observers.append(outside)
    folder = tempfile.mkdtemp(prefix="join-frames-")
    host_tap = Tap(os.path.join(folder, "host"), fresh=True)
    host = start(lab, net, net.home, host_tap.path, "--server", "--internet")
    host.move(0, 0)
    until(lambda: CODE_LINE.search(host.stdout), 8, "the host's join line with the code")
    code = CODE_LINE.search(host.stdout).group(1)
    figures = []
    for n in range(rounds):
        player_tap = Tap(os.path.join(folder, "player%d" % n), fresh=True)
        since = len(outside.since(0))
        player = start(lab, net, net.internet, player_tap.path, "--join",
                       "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT), "--code", code)
        player.move(600, 0)

        def salt():
            for d in outside.since(since):
                answer = wire.decode_answer(d.data)
                if (d.src, d.dst) == (ROUTER_OUTSIDE, INTERNET_PLAYER) and answer and \
                        answer.kind == wire.CHALLENGE:
                    return d.time
            return None

        joined = until(salt, 10, "the host's salt reaching the player")
        if not player.wait_output("Reached the server at", 8):
            print("round %d: the player did not reach the host: %s"
                  % (n + 1, player.describe()), file=sys.stderr)
            return 1
        time.sleep(max(0.0, joined + STEADY_FROM + STEADY + 1.5 - time.monotonic()))
        player.close_and_exit()         # the shim writes what it kept at exit
        row = (longest(player_tap, joined - BEFORE, joined + AFTER),
               longest(player_tap, joined + STEADY_FROM, joined + STEADY_FROM + STEADY),
               longest(host_tap, joined - BEFORE, joined + AFTER),
               longest(host_tap, joined + STEADY_FROM, joined + STEADY_FROM + STEADY))
        if None in row:
            print("round %d: frames missing: %s" % (n + 1, row), file=sys.stderr)
            return 1
        figures.append(row)
        print("round %d: player %.1f ms at the join, %.1f ms steady; host %.1f ms at the join, "
              "%.1f ms steady" % ((n + 1,) + row), file=sys.stderr, flush=True)
        time.sleep(2.0)                 # the host counts the player gone
    host.close_and_exit()
    print("command: python3 " + " ".join(shlex.quote(a) for a in sys.orig_argv[1:]))
    print("| longest frame interval | rounds | median (ms) | range (ms) |")
    print("|---|---:|---:|---:|")
    labels = ("player, %.1f s before to %.1f s after the salt arrived" % (BEFORE, AFTER),
              "player, steady play (%.0f s from %.0f s after)" % (STEADY, STEADY_FROM),
              "host, the same window around the player's join",
              "host, steady play")
    for i, label in enumerate(labels):
        values = [row[i] for row in figures]
        print("| %s | %d | %.1f | %.1f – %.1f |" % (label, len(values), statistics.median(values),
                                                   min(values), max(values)))
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
