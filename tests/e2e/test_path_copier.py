"""Someone on the path who copies each of the friend's datagrams to the host at once from another
address, while the real path is 30 ms slower, changes nothing of a match over the internet; a
new port of the friend's, as a home router may give mid-match, moves the match there.

    test_path_copier.py [--seconds 20] [--build DIR] [--source DIR]

In the namespaces of test_internet.py, a host started with --server --internet and a friend on
the internet with its code play. Then the router delays what it passes on between them by
30 ms (both ways), and a copier in the router's namespace writes each of the friend's datagrams
again to the host as it comes in, from another address (gravelab.attack: a spray source that
exists only in the internet's namespace), so that each copy reaches the host before the real
one. Checked while it lasts, on the router's outside link (with the kernel's times): the host
sends its datagrams to the friend at the match's rate with no gap that counts as gone, the
friend's keep coming, and the copier gets only the host's path challenges (a few a second, 70
bytes each), nothing of the match; neither console says that the other left, the host takes
no new player and starts no new match. Then the friend's datagrams leave from a new port (a
source NAT in the internet's namespace, which drops what still comes to the old one): the
host's datagrams of play go there within a second, so the friend never goes as long without
them as counts as gone, and none go to the old port after; nobody says anything.
After it all both windows draw the other soldier where it is.
"""

import json
import os
import time

from gravelab import attack, impair, sandbox, sight, wire
from gravelab.constants import GAME_PORT, INTERNET_PLAYER, PARK, ROUTER_OUTSIDE
from gravelab.suite import Suite, check, until
from gravelab.traffic import longest_gap

DELAY_MS = 30
LEAST_RATE = 20.0        # datagrams a second each way (30 on a quiet machine)
LONGEST_GAP = 1.0        # s: well inside the 1.5 s that counts as gone
CHALLENGES_A_SECOND = 5  # at most, to the copier (one each 250 ms)
PATH_DATAGRAM = 11 + 59  # bytes: a path section and the sealed code section
NEW_PORTS = range(50100, 50200)  # what the friend's new mapping may take


def add_arguments(parser):
    sandbox.seconds_option(parser, 20, "how long the copier copies")


def main(lab):
    suite = Suite("path_copier", lab)
    lab.pointer(*PARK)
    played = attack.InternetMatch(lab)
    port = played.player_port()
    server, client = played.server, played.client
    time.sleep(1.0)

    with suite.case("a copier ahead of the real path for %.0f s: the match plays on with the "
                    "friend, nobody leaves, no new match" % lab.args.seconds):
        said = (len(server.stdout), len(client.stdout))
        delay = impair.apply(impair.Condition("path", 0, 0, DELAY_MS, 0), lab.build,
                             hosts=(played.net.router,), hook="FORWARD")
        try:
            copier = played.copier(lab.args.seconds)
            started = time.monotonic()
            out, _ = copier.communicate(timeout=lab.args.seconds + 30)
            ended = time.monotonic()
        finally:
            delay.remove()
        stats = json.loads(out.splitlines()[-1])
        figures = played.figures(started + 1.0, ended)
        to_copier = [d for d in played.outside.since(0)
                     if d.dst == attack.COPIER[0] and started <= d.time <= ended]
        print("         copied %d datagrams in %.1f s; %s; %d datagrams to the copier, sizes %s"
              % (stats["copied"], ended - started, figures, len(to_copier),
                 sorted({len(d.data) for d in to_copier})))
        check(stats["copied"] >= LEAST_RATE * (ended - started) * 0.8,
              "the copier copied only %d datagrams" % stats["copied"])
        for name in ("host", "player"):
            check(figures[name + "_rate"] >= LEAST_RATE, "the %s sent %.1f datagrams a second"
                  % (name, figures[name + "_rate"]))
            check(figures[name + "_gap"] < LONGEST_GAP, "the %s's datagrams stopped for %.2f s"
                  % (name, figures[name + "_gap"]))
        check(len(to_copier) <= CHALLENGES_A_SECOND * (ended - started),
              "the host sent the copier %d datagrams" % len(to_copier))
        check(all(len(d.data) == PATH_DATAGRAM for d in to_copier),
              "the host sent the copier more than path challenges: %s"
              % sorted({len(d.data) for d in to_copier}))
        host_said, friend_said = server.stdout[said[0]:], client.stdout[said[1]:]
        for text in ("left", "A player joined", "A new match starts", attack.COPIER[0]):
            check(text not in host_said, "the host said %r: %r" % (text, host_said))
        for text in ("left", "A new match starts", "No answer"):
            check(text not in friend_said, "the friend said %r: %r" % (text, friend_said))

    with suite.case("the friend's router gives it a new port mid-match: the host follows it "
                    "within a second, nobody leaves, no new match"):
        said = (len(server.stdout), len(client.stdout))
        # From here on the friend's datagrams leave the internet's namespace from a new port, as
        # after a home router forgot the friend's mapping and gave it another: a source NAT
        # there, which the flow meets once the namespace forgets the flows it knows.
        changed = time.monotonic()
        internet = played.net.internet
        internet.run("nft", "add", "table", "ip", "rebind")
        internet.run("nft", "add chain ip rebind out { type nat hook postrouting priority 100 ; }")
        internet.run("nft", "add", "rule", "ip", "rebind", "out", "udp", "sport", str(port),
                     "snat", "to", "%s:%d-%d" % (INTERNET_PLAYER, NEW_PORTS[0], NEW_PORTS[-1]))
        # The old mapping is gone: what the host still sends there ends at the router (dropped
        # before the namespace's connection tracking sees it).
        internet.run("nft", "add chain ip rebind old { type filter hook prerouting priority -300 ; }")
        internet.run("nft", "add", "rule", "ip", "rebind", "old", "ip", "saddr", ROUTER_OUTSIDE,
                     "udp", "dport", str(port), "drop")
        internet.call(attack.forget_flows)
        until(lambda: any(d.src == INTERNET_PLAYER and d.src_port in NEW_PORTS
                          for d in played.outside.since(0)), 5,
              "the friend's datagrams leaving from a new port")

        def to_new(d):
            return (d.src, d.src_port, d.dst) == (ROUTER_OUTSIDE, GAME_PORT, INTERNET_PLAYER) \
                and d.dst_port in NEW_PORTS and wire.decode_server(d.data, lenient=True)

        moved = until(lambda: next((d.time for d in played.outside.since(0) if to_new(d)), None),
                      5, "the host's datagrams of play to the friend's new port")
        time.sleep(2.0)
        ended = time.monotonic()
        to_friend = [d.time for d in played.outside.since(0)
                     if ((played.to_player(d) and d.time < changed) or to_new(d)) and
                     wire.decode_server(d.data, lenient=True) is not None]
        gap = longest_gap(to_friend, changed - 0.5, ended)
        print("         the host's first datagram to the new port %.2f s after the change; the "
              "longest the friend went without one of its datagrams %.2f s"
              % (moved - changed, gap))
        check(gap < LONGEST_GAP, "the host's datagrams stopped for %.2f s" % gap)
        check(not any(played.to_player(d) and d.time > moved + 0.5
                      for d in played.outside.since(0)),
              "the host still sends to the old port")
        host_said, friend_said = server.stdout[said[0]:], client.stdout[said[1]:]
        for text in ("left", "A player joined", "A new match starts"):
            check(text not in host_said, "the host said %r: %r" % (text, host_said))
        for text in ("left", "A new match starts", "No answer"):
            check(text not in friend_said, "the friend said %r: %r" % (text, friend_said))
        port = [d.dst_port for d in played.outside.since(0) if to_new(d)][-1]

    with suite.case("after it both windows draw the other soldier where it is"):
        def drawn():
            return sight.each_draws_the_other(lab, played.outside, server, client,
                                              (ROUTER_OUTSIDE, GAME_PORT), (INTERNET_PLAYER, port))

        until(drawn, 3, "each window drawing the other's soldier where it is")

    server.kill()
    client.kill()
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0],
                      needs=(os.path.join("tools", "netimpair", "delayq"),))
