"""What a host and a friend are told when joining goes wrong: a second host on a port that is
taken, the home line used from another house, a code typed with a space or with a character
that a code never has, and the host closing while the friend plays. Each is said plainly, and
nothing that contradicts it follows within 5 s.

    test_join_words.py [--build DIR] [--source DIR]

In the namespaces of test_internet.py (a home behind a router running miniupnpd, the internet
beyond it, a second home behind a second router; nothing is sent anywhere else).
"""

import re
import time

from gravelab import router, sandbox
from gravelab.constants import (EXIT_PROMPT, GAME_PORT, HOME, HOME2, INTERNET_PLAYER,
                                NO_ANSWER_AFTER, PARK, ROUTER_OUTSIDE)
from gravelab.suite import Suite, check, until

CODE_LINE = re.compile(r"Players on the internet can join with gravelock --join \S+ --code "
                       r"(\S+)\n")
CANNOT_HOST = ("Cannot host on UDP port %d: another copy of the game already hosts there, or "
               "another program holds the port (see which with: ss -ulpn 'sport = :%d'); close "
               "it, or host on another port with --port N\n" % (GAME_PORT, GAME_PORT))
HOME_NO_ANSWER = ("No answer from %s:%d yet: is the server started there, and can UDP port %d "
                  "reach it? %s is an address inside somebody's home: from another house, join "
                  "with the host's line that gives its outside address (Players on the "
                  "internet can join with ...)\n" % (HOME, GAME_PORT, GAME_PORT, HOME))
NOT_STARTED = "is the server started there"
LEFT = "The other player has left\n"
REACHED = "Reached the server at %s:%d\n" % (ROUTER_OUTSIDE, GAME_PORT)
QUIET_AFTER = 5.0           # s in which nothing contradicts what was said
ANSWER_WITHIN = 6.0         # s for the router's line


def quiet_for(game, seconds, words, what):
    """Nothing containing words appears on the game's console for that long."""
    time.sleep(seconds)
    check(words not in game.stdout, "%s: %r" % (what, game.stdout))


def main(lab):
    suite = Suite("join_words", lab)
    lab.pointer(*PARK)
    net = router.Internet(lab)
    net.router.start_daemon(upnp=False, natpmp=True)

    server = net.start_game(net.home, "--server", "--internet")
    server.move(0, 0)
    found = until(lambda: CODE_LINE.search(server.stdout), ANSWER_WITHIN,
                  "the host's join line for the internet")
    code = found.group(1)

    with suite.case("a second host on the taken port says so in one line of its own, shows "
                    "no code or window, and asks the router for nothing"):
        leases = net.router.leases()
        windows = set(lab.window_ids())
        second = net.start_game(net.home, "--server", "--internet", find_window=False)
        check(second.wait_output(EXIT_PROMPT, 10), "no exit prompt: %s" % second.describe())
        check(second.stdout == CANNOT_HOST + EXIT_PROMPT + "\n", "the second host's console: "
              "%r" % second.stdout)
        check("Failed to bind" not in second.stderr and second.stderr.strip() == "",
              "the second host's error stream: %r" % second.stderr)
        check(set(lab.window_ids()) <= windows, "the second host opened a window")
        second.write("\n")
        check(second.wait_exit(10) == 1, "the second host ended with %s, not 1"
              % second.proc.returncode)
        check(net.router.leases() == leases, "the router's leases changed: %s"
              % net.router.leases())
        check(server.running() and "A player" not in server.stdout,
              "the first host noticed: %r" % server.stdout)

    with suite.case("the home line used from another house: no answer, said with what the "
                    "address is and which line to use, and nothing on the host"):
        mark = len(server.stdout)
        outside = net.start_game(net.home2, "--join", HOME, "--code", code)
        outside.move(600, 0)
        check(outside.wait_output(HOME_NO_ANSWER, NO_ANSWER_AFTER + 5),
              "the player in the other house: %s" % outside.describe())
        quiet_for(outside, 2.0, "Reached", "the player in the other house reached something")
        check(outside.stdout == HOME_NO_ANSWER, "more on the player's console: %r"
              % outside.stdout)
        check(server.stdout[mark:] == "", "the host says %r" % server.stdout[mark:])
        outside.kill()

    with suite.case("a code typed with a space is taken; one with a character that a code "
                    "never has is refused with that character named"):
        wrong = code[:-1] + "0"
        refused = net.start_game(net.internet, "--join", ROUTER_OUTSIDE, "--code", wrong,
                                 find_window=False)
        check(refused.wait_exit(10) == 2, "the refused copy ended with %s: %s"
              % (refused.proc.returncode, refused.describe()))
        check("'%s' is not a join code: a code never has '0'" % wrong in refused.stderr,
              "the refused copy said %r" % refused.stderr)
        friend = net.start_game(net.internet, "--join", ROUTER_OUTSIDE, "--code",
                                code.replace("-", " ").lower())
        friend.move(600, 0)
        check(friend.wait_output(REACHED, 8), "the friend with a spaced code: %s"
              % friend.describe())
        check(server.wait_output("A player joined from %s:" % INTERNET_PLAYER, 5),
              "the host: %r" % server.stdout)

    with suite.case("the host closes: the friend says that the other player has left, and "
                    "nothing of a server that is not started within %.0f s" % QUIET_AFTER):
        server.close_window()
        check(friend.wait_output(LEFT, 5), "the friend was not told: %s" % friend.describe())
        quiet_for(friend, QUIET_AFTER, NOT_STARTED, "the friend contradicts it")
        check(friend.running(), "the friend ended: %s" % friend.describe())
        check(server.wait_output(EXIT_PROMPT, 5), "no exit prompt: %s" % server.describe())
        server.write("\n")
        check(server.wait_exit(10) == 0, "the host: %s" % server.describe())
        friend.close_window()
        check(friend.wait_output(EXIT_PROMPT, 10), "the friend: %s" % friend.describe())
        friend.write("\n")
        check(friend.wait_exit(10) == 0, "the friend: %s" % friend.describe())

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
