"""A match over the internet plays on at its full rate while a hundred thousand addresses spray
the host with datagrams that prove no code.

    test_code_spray.py [--build DIR] [--source DIR]

In the namespaces of test_internet.py, a host started with --server --internet and a player on
the internet with the code play. Then gravelab.codespray sends 100000 datagrams at 5000 a
second, hellos and sealed datagrams under nonces the host never handed out, each from another
address (addresses that exist only in the test's internet namespace). Checked: the spray costs
the host's process at most 5% of a core beyond what it spends without one (5 s before it and 5
s after it), which is all a spray could slow it down by; watched on the link between the router
and the player (with the kernel's times), the datagrams of the match never stop long enough
either way for a copy to count the other as gone, and neither says so; the host answers the
spray with at most its fixed number of answers a second in all; its memory stays flat; both
windows draw the other soldier where it is at the end. The rates each way, with and without the
spray, are printed: 30 a second on a quiet machine, less on a busy one with or without it.
"""

import ipaddress
import json
import math
import re
import subprocess
import sys
import time

from gravelab import router, sandbox, sight
from gravelab.constants import GAME_PORT, HOME, INTERNET_PLAYER, PARK, ROUTER_OUTSIDE
from gravelab.game import cpu_seconds, memory_kib
from gravelab.hosts import StampedObserver
from gravelab.suite import Suite, check, until
from gravelab.traffic import longest_gap

COUNT = 100000
RATE = 5000.0
MORE_CPU = 0.05           # s of the host's CPU a second that the spray may add
LONGEST_GAP = 1.5         # s between two datagrams of the match: the silence that counts as gone
ANSWERS_IN_ALL = 32       # the host's answers to what proves nothing, a second
MEMORY_SLACK_KIB = 8192   # growth of the host's resident memory over the spray
BASELINE = 5.0            # s of play watched before the spray
CODE_LINE = re.compile(r"--code ([2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4})\n")


def per_second(datagrams, start, end):
    counts = [0] * int(end - start)
    for d in datagrams:
        second = math.floor(d.time - start)
        if 0 <= second < len(counts):
            counts[second] += 1
    return counts


def main(lab):
    suite = Suite("code_spray", lab)
    lab.pointer(*PARK)
    net = router.Internet(lab)
    net.router.start_daemon(upnp=False, natpmp=True)
    net.spray_sources()
    # The link between the router and the player: the match crosses it, the spray does not
    # (it goes from the router to the home), the host's answers to the spray do.
    outside = net.internet.call(lambda: StampedObserver("in1"))
    lab.observers.append(outside)

    server = net.start_game(net.home, "--server", "--internet")
    server.move(0, 0)
    until(lambda: CODE_LINE.search(server.stdout), 8, "the host's join line with the code")
    code = CODE_LINE.search(server.stdout).group(1)
    client = net.start_game(net.internet, "--join", "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT),
                            "--code", code)
    client.move(600, 0)
    check(client.wait_output("Reached the server at", 8), "the player did not reach the host: %s"
          % client.describe())
    port = int(re.search(r"A player joined from %s:(\d+)" % INTERNET_PLAYER,
                         server.stdout).group(1))
    to_player = lambda d: (d.src, d.src_port, d.dst, d.dst_port) == (  # noqa: E731
        ROUTER_OUTSIDE, GAME_PORT, INTERNET_PLAYER, port)
    to_host = lambda d: (d.src, d.src_port, d.dst, d.dst_port) == (  # noqa: E731
        INTERNET_PLAYER, port, ROUTER_OUTSIDE, GAME_PORT)
    time.sleep(1.0)

    def host_cpu():
        return sum(cpu_seconds(server.pid))

    def unsprayed():
        """The host's CPU a second in BASELINE s of play without a spray."""
        watched, cpu = time.monotonic(), host_cpu()
        time.sleep(BASELINE)
        seconds, used = time.monotonic() - watched, host_cpu() - cpu
        seen = outside.since(0)
        print("         without a spray: the host's CPU %.3f s a second; each second, host to "
              "player %s, player to host %s"
              % (used / seconds,
                 per_second([d for d in seen if to_player(d)], watched, watched + BASELINE),
                 per_second([d for d in seen if to_host(d)], watched, watched + BASELINE)))
        return used / seconds

    baseline = [unsprayed()]

    with suite.case("a spray from %d addresses, %d a second, costs the host little, the match "
                    "plays on and the host's memory stays flat" % (COUNT, RATE)):
        before = memory_kib(server.pid)["VmRSS"]
        sprayer = lab.spawn(net.router.command(
            [sys.executable, "-m", "gravelab.codespray", "--to", HOME, "--count", str(COUNT),
             "--rate", str(RATE)], cwd=lab.source), stdout=subprocess.PIPE, text=True)
        check(sprayer.stdout.readline() == "sending\n", "the sprayer did not start")
        started, cpu = time.monotonic(), host_cpu()
        out, _ = sprayer.communicate(timeout=COUNT / RATE + 30)
        ended, used = time.monotonic(), host_cpu() - cpu
        stats = json.loads(out)
        print("         sprayed %d datagrams in %.1f s (%d errors)"
              % (stats["sent"], stats["seconds"], stats["errors"]))
        check(stats["sent"] == COUNT and stats["errors"] < COUNT / 100, "the spray: %s" % stats)
        after = memory_kib(server.pid)["VmRSS"]
        print("         the host's memory: %d KiB before, %d KiB after" % (before, after))
        seen = outside.since(0)
        host_rate = per_second([d for d in seen if to_player(d)], started, ended)
        player_rate = per_second([d for d in seen if to_host(d)], started, ended)
        sources = ipaddress.ip_network(router.SPRAY_SOURCES)
        answers = per_second([d for d in seen if ipaddress.ip_address(d.dst) in sources],
                             started, ended)
        print("         the host's datagrams to the player, each second: %s" % host_rate)
        print("         the player's datagrams to the host, each second: %s" % player_rate)
        print("         the host's answers to the spray, each second: %s" % answers)
        sprayed_cpu = used / (ended - started)
        baseline.append(unsprayed())
        usual = sum(baseline) / len(baseline)
        print("         the host's CPU with the spray %.3f s a second, without it %.3f"
              % (sprayed_cpu, usual))
        check(sprayed_cpu <= usual + MORE_CPU, "the spray cost the host %.3f s of CPU a second "
              "more than play without it" % (sprayed_cpu - usual))
        for name, sent_by in (("host", to_player), ("player", to_host)):
            gap = longest_gap([d.time for d in seen if sent_by(d)], started, ended)
            print("         the longest gap between the %s's datagrams: %.2f s" % (name, gap))
            check(gap < LONGEST_GAP, "the %s's datagrams stopped for %.2f s" % (name, gap))
        check(max(answers) <= ANSWERS_IN_ALL + 2, "the host answered the spray %d times in a "
              "second" % max(answers))
        check(after - before <= MEMORY_SLACK_KIB, "the host's memory grew from %d KiB to %d KiB"
              % (before, after))
        for game, text in ((server, "The other player has left"), (client, "has left")):
            check(text not in game.stdout, "%s said %r" % (game.name, text))

    with suite.case("after the spray both windows draw the other soldier where it is"):
        def drawn():
            return sight.each_draws_the_other(lab, outside, server, client,
                                              (ROUTER_OUTSIDE, GAME_PORT), (INTERNET_PLAYER, port))

        until(drawn, 3, "each window drawing the other's soldier where it is")

    server.kill()
    client.kill()
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
