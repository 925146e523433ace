"""A friend over IPv6: network play over IPv6 as over IPv4, on one machine and through a home
router whose IPv4 outside address is shared.

    test_ipv6.py [--build DIR] [--source DIR]

On one machine (the sandbox's own loopback): a server started with --server and a client
started with --join [::1] meet, and the client's soldier fells the server's; then a server
started with --server --internet (no router in reach) and a client with --join [::1]:4444
--code CODE meet the same way, sealed.
"""

import re
import subprocess

from gravelab import drills, sandbox
from gravelab.constants import CLIENT_AT, EXIT_PROMPT, GAME_PORT, PARK, SERVER_AT
from gravelab.game import Game
from gravelab.match import Match
from gravelab.observe import ETH_P_IPV6, Observer
from gravelab.suite import Suite, check, until

JOINED = re.compile(r"A player joined from \[::1\]:(\d+)\n")
REACHED = "Reached the server at [::1]:%d\n" % GAME_PORT
CODE_LINE = re.compile(r"--code ([2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4})\n")
MEET_WITHIN = 10.0
DUMMY_ADDRESS = "10.203.6.1/24"


class SixMatch(Match):
    """A server and a client of ours over IPv6 on this machine's loopback, what they send
    watched there."""

    def __init__(self, lab):
        super().__init__(lab, arrivals=False, sent=Observer(GAME_PORT, protocol=ETH_P_IPV6))
        lab.observers.append(self.sent)

    def start_copy(self, at, *args):
        game = Game(self.lab, None, argv=[self.lab.game_binary] + list(args),
                    close_stdin=False, find_window=False)
        game.role = "s" if "--server" in args else "c"
        game.find_window()
        game.move(*at)
        check(game.wait_drawn(), "the %s's window never drew a frame" % game.name)
        game.move(*at)
        return game

    def meet(self):
        """Both say that they met; the client's port is the one the server names."""
        check(self.server.wait_output("A player joined from [::1]:", MEET_WITHIN),
              "the server heard nobody over IPv6: %s" % self.server.describe())
        check(self.client.wait_output(REACHED, MEET_WITHIN),
              "the client did not reach the server: %s" % self.client.describe())
        self.client_port = int(JOINED.search(self.server.stdout).group(1))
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


def main(lab):
    suite = Suite("ipv6", lab)
    lab.pointer(*PARK)
    on_one_machine(suite, lab)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
