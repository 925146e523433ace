"""A friend over IPv6: network play over IPv6 as over IPv4, on one machine and through a home
router whose IPv4 outside address is shared.

    test_ipv6.py [--build DIR] [--source DIR]

On one machine (the sandbox's own loopback): a server started with --server and a client
started with --join [::1] meet, and the client's soldier fells the server's; then a server
started with --server --internet (no router in reach) and a client with --join [::1]:4444
--code CODE meet the same way, sealed.

Then in the router lab of test_internet.py (gravelab.router) with IPv6: the home has a global
IPv6 address (2001:db8:7::2) and IPv4 behind a router whose outside address is a carrier's
shared one (100.64.26.1); the router runs miniupnpd as an IGD 2 whose IPv6 firewall drops what
comes in unless a pinhole lets it. A host started with --server --internet says that IPv4
cannot help and prints the IPv6 join line; a friend with IPv6 only joins with that line and its
code and fells the host's soldier; the router's pinhole is gone after the host's window is
closed, after SIGTERM and after Ctrl-C. A router with UPnP off, and a home without IPv6, each
get one line that says so. Every address exists only inside the test's namespaces.
"""

import re
import signal
import subprocess
import time

from gravelab import drills, router, sandbox
from gravelab.constants import (CLIENT_AT, EXIT_PROMPT, GAME_PORT, HOME_ROUTER, PARK, SERVER_AT,
                                SHARED_OUTSIDE)
from gravelab.game import Game
from gravelab.hosts import ETH_P_ALL
from gravelab.match import Match
from gravelab.observe import ETH_P_IPV6, Observer
from gravelab.router import FRIEND6, HOME6
from gravelab.suite import Suite, check, until

CODE_LINE = re.compile(r"--code ([2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4})\n")
MEET_WITHIN = 10.0
DUMMY_ADDRESS = "10.203.6.1/24"

JOIN6 = "Players on the internet can join with gravelock --join [%s]:%d --code " % (HOME6,
                                                                                    GAME_PORT)
SHARED_BUT_IPV6 = ("The router at %s has no public address (it reports that it is not "
                   "connected to the internet), so players on the internet cannot reach this "
                   "computer over IPv4 and forwarding a port cannot help here; players with IPv6 "
                   "can still join with the next line\n" % HOME_ROUTER)
NEITHER = (", so players on the internet cannot join over IPv6 either: let the other player "
           "host (if they can host over IPv6 only, you need IPv6 too)\n")
NO_UPNP6 = ("No router answered a request to open UDP port %d over IPv6 (UPnP IGD 2)" % GAME_PORT
            + NEITHER)
NO_ROUTE6 = "This computer has no IPv6 route to the internet" + NEITHER
ANSWER_WITHIN = 8.0     # s from the window to the router's lines: NAT-PMP, then UPnP, ~2 s each
END_WITHIN = 3.0        # s from a stop signal to the end, pinhole removed


class LinkWatch(Observer):
    """The IPv6 datagrams of the game's port that cross one of the home's links, once each."""

    def __init__(self, interface):
        super().__init__(GAME_PORT, interface, ETH_P_ALL)

    def _keeps(self, address):
        return address[1] == ETH_P_IPV6


class SixMatch(Match):
    """A server and a client of ours over IPv6, on this machine's loopback or from the friend's
    namespace (net), what they send watched on the way."""

    def __init__(self, lab, net=None, server_name="::1", client_name="::1"):
        watch = Observer(GAME_PORT, protocol=ETH_P_IPV6) if net is None else LinkWatch("hm0")
        super().__init__(lab, arrivals=False, sent=watch)
        lab.observers.append(self.sent)
        self.net = net
        self.joined = re.compile(r"A player joined from \[%s\]:(\d+)\n" % re.escape(client_name))
        self.reached = "Reached the server at [%s]:%d\n" % (server_name, GAME_PORT)

    def start_copy(self, at, *args, host=None):
        if self.net is None:
            game = Game(self.lab, None, argv=[self.lab.game_binary] + list(args),
                        close_stdin=False, find_window=False)
            game.role = "s" if "--server" in args else "c"
            game.find_window()
        else:
            game = self.net.start_game(host or self.net.home, *args)
        game.move(*at)
        check(game.wait_drawn(), "the %s's window never drew a frame" % game.name)
        game.move(*at)
        return game

    def meet(self):
        """Both say that they met; the client's port is the one the server names."""
        check(until(lambda: self.joined.search(self.server.stdout), MEET_WITHIN),
              "the server heard nobody over IPv6: %s\n%s"
              % (self.server.describe(), self.client.describe()))
        check(self.client.wait_output(self.reached, MEET_WITHIN),
              "the client did not reach the server: %s" % self.client.describe())
        self.client_port = int(self.joined.search(self.server.stdout).group(1))
        until(lambda: self.sent.latest(self.is_server_send), 5, "the server sends to the client")
        until(lambda: self.sent.latest(self.is_client_send), 5, "the client sends to the server")

    def fell_server(self):
        """The client's soldier fires at the server's until the client counts it dead, and
        the server's own count of its soldier's health follows."""
        drills.hit_where_it_stands(self.lab, self.client, self.client_feed, self.server_feed,
                                   self.client.park, until_dead=True)
        check(self.client_feed.wait(lambda r: r.enemy_health <= 0, timeout=3) is not None,
              "the client does not count the server's soldier dead")


def close_both(match):
    for game in (match.client, match.server):
        game.close_window()
        check(game.wait_output(EXIT_PROMPT, 10), "no exit prompt: %s" % game.describe())
        game.write("\n")
        check(game.wait_exit(10) == 0, "the %s did not end well: %s"
              % (game.name, game.describe()))


def on_one_machine(suite, lab):
    with suite.case("--server and --join [::1]: the two meet over IPv6, each names the other "
                    "in brackets, and the client's soldier fells the server's"):
        match = SixMatch(lab)
        match.server = match.start_copy(SERVER_AT, "--server")
        match.client = match.start_copy(CLIENT_AT, "--join", "[::1]")
        match.meet()
        match.fell_server()
        lab.screenshot("ipv6-loopback-fallen")
        close_both(match)

    with suite.case("--server --internet and --join [::1]:4444 --code CODE: sealed over IPv6"):
        # An address of a network of this namespace alone, so that the host prints a join
        # line (with the code) for it.
        for command in (["ip", "link", "add", "gl6", "type", "veth", "peer", "name", "gl6b"],
                        ["ip", "addr", "add", DUMMY_ADDRESS, "dev", "gl6"],
                        ["ip", "link", "set", "gl6", "up"]):
            subprocess.run(command, check=True, timeout=10)
        match = SixMatch(lab)
        match.server = match.start_copy(SERVER_AT, "--server", "--internet")
        code = until(lambda: CODE_LINE.search(match.server.stdout), 10,
                     "the host's join line with its code")
        match.client = match.start_copy(CLIENT_AT, "--join", "[::1]:%d" % GAME_PORT, "--code",
                                        code.group(1))
        match.meet()
        match.fell_server()
        close_both(match)


def start_host(net):
    server = net.start_game(net.home, "--server", "--internet")
    server.window_at = time.monotonic()
    server.move(*SERVER_AT)
    return server


def says_within(game, line, seconds):
    check(game.wait_output(line, seconds), "within %.0f s of its window the %s says %r, not %r"
          % (seconds, game.name, game.stdout, line))
    print("         said %.1f s after the window appeared" % (time.monotonic() - game.window_at))


def pinhole_open(net):
    check(net.router.pinholes() == [(HOME6, GAME_PORT)], "the router's pinholes: %s"
          % net.router.pinholes())


def pinhole_gone(net, when):
    check(not net.router.pinholes(), "%s the router still lets in %s"
          % (when, net.router.pinholes()))


def ends_on_signal(suite, net, sig):
    with suite.case("%s ends the host within %.0f s, its pinhole removed" % (sig.name, END_WITHIN)):
        server = start_host(net)
        says_within(server, JOIN6, ANSWER_WITHIN)
        pinhole_open(net)
        sent = time.monotonic()
        server.proc.send_signal(sig)
        status = server.wait_exit(END_WITHIN)
        check(status is not None, "still running %.0f s after %s" % (END_WITHIN, sig.name))
        server.window_open = False
        print("         ended %.2f s after the signal" % (time.monotonic() - sent))
        check(status == -sig, "it ended with status %s, not by %s" % (status, sig.name))
        pinhole_gone(net, "after %s" % sig.name)


def through_the_router(suite, lab):
    net = router.Internet(lab)
    net.enable_ipv6()
    net.router.outside_address(SHARED_OUTSIDE)

    server = None
    with suite.case("a home whose IPv4 address is shared and whose IPv6 is global: the host says "
                    "IPv4 cannot help, prints the IPv6 join line, and the router opens a "
                    "pinhole to this computer's port"):
        net.router.start_daemon(upnp=True, natpmp=True, ipv6=True)
        server = start_host(net)
        says_within(server, JOIN6, ANSWER_WITHIN)
        check(SHARED_BUT_IPV6 in server.stdout, "the IPv4 side's line: %r" % server.stdout)
        check(server.stdout.index(SHARED_BUT_IPV6) < server.stdout.index(JOIN6),
              "the IPv4 side's line does not come first: %r" % server.stdout)
        pinhole_open(net)

    if server and not suite.failed:
        with suite.case("a friend with IPv6 only joins with that line and its code, and fells "
                        "the host's soldier"):
            match = SixMatch(lab, net, server_name=HOME6, client_name=FRIEND6)
            match.server = server
            server.move(*SERVER_AT)
            code = re.search(re.escape(JOIN6) + r"(\S+)\n", server.stdout).group(1)
            match.client = match.start_copy(CLIENT_AT, "--join", "[%s]:%d" % (HOME6, GAME_PORT),
                                            "--code", code, host=net.friend6)
            match.meet()
            match.fell_server()
            lab.screenshot("ipv6-friend-fallen")
            match.client.kill()

        with suite.case("closing the host's window removes the pinhole before the exit prompt"):
            server.close_window()
            check(server.wait_output(EXIT_PROMPT, 5), "no exit prompt: %s" % server.describe())
            pinhole_gone(net, "at the exit prompt")
            server.write("\n")
            check(server.wait_exit(10) == 0, "exit: %s" % server.describe())

        ends_on_signal(suite, net, signal.SIGTERM)
        ends_on_signal(suite, net, signal.SIGINT)

    with suite.case("a router with UPnP off: one line says that IPv6 cannot be opened either"):
        net.router.start_daemon(upnp=False, natpmp=True)
        server = start_host(net)
        says_within(server, NO_UPNP6, ANSWER_WITHIN)
        check("join with gravelock --join [" not in server.stdout, "an IPv6 join line: %r"
              % server.stdout)
        check(server.running(), "the host ended: %s" % server.describe())
        server.kill()

    with suite.case("a home without IPv6: one line says so"):
        net.home.run("ip", "-6", "addr", "flush", "dev", "hm0", "scope", "global")
        net.home.run("ip", "-6", "route", "flush", "default")
        net.router.start_daemon(upnp=True, natpmp=True, ipv6=True)
        server = start_host(net)
        says_within(server, NO_ROUTE6, ANSWER_WITHIN)
        check(not net.router.pinholes(), "the router lets in %s" % net.router.pinholes())
        server.kill()


def main(lab):
    suite = Suite("ipv6", lab)
    lab.pointer(*PARK)
    on_one_machine(suite, lab)
    through_the_router(suite, lab)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
