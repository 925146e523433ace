"""Floods that a match over the internet holds under: the rate at which it still plays.

    python3 -m bench.flood_hold [--rates 20000,50000,100000,150000] [--seconds 10]
                                [--addresses 4096] [--build DIR] [--source DIR]

In the namespaces of tests/e2e/test_code_flood.py, a host started with --server --internet and
a friend with its code play; then, one after the other, a flood at each rate (gravelab.codespray
from the router's namespace: hellos and sealed datagrams under nonces the host never handed
out, from --addresses addresses in turn) for --seconds, with 3 s of play between. For each: what
the sprayer sent, the host's datagrams to the friend and the friend's to the host a second and
the longest gap each way on the router's outside link (kernel times), the host's CPU a second,
and whether the match held (no gap as long as the 1.5 s that counts as gone). Not part of the
test command.
"""

import time

from gravelab import attack, sandbox
from gravelab.constants import PARK

GONE = 1.5


def add_arguments(parser):
    parser.add_argument("--rates", default="20000,50000,100000,150000")
    parser.add_argument("--addresses", type=int, default=4096)
    sandbox.seconds_option(parser, 10, "length of each flood")


def main(lab):
    lab.pointer(*PARK)
    played = attack.InternetMatch(lab)
    played.player_port()
    time.sleep(2.0)
    print("| flood a second | sent a second | host to friend a second | friend to host a "
          "second | longest gap host / friend | host's CPU a second | held |")
    print("|---:|---:|---:|---:|---:|---:|---|")
    for rate in [float(r) for r in lab.args.rates.split(",")]:
        f = played.flood(rate, lab.args.seconds, lab.args.addresses)
        held = f["host_gap"] < GONE and f["player_gap"] < GONE and played.server.running()
        print("| %d | %d | %.1f | %.1f | %.2f s / %.2f s | %.2f s | %s |"
              % (rate, f["sent"]["sent"] / f["sent"]["seconds"], f["host_rate"],
                 f["player_rate"], f["host_gap"], f["player_gap"], f["host_cpu"],
                 "yes" if held else "no"), flush=True)
        time.sleep(3.0)
    played.server.kill()
    played.client.kill()
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
