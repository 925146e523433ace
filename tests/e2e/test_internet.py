"""Hosting over the internet: a server started with --server --internet at home asks the home
router to forward its port, prints the command that joins it from the internet, and has the
forward removed when it ends.

    test_internet.py [--build DIR] [--source DIR]

The home is the test's own namespace (192.168.7.2), behind a router namespace with nftables
NAT and Debian's miniupnpd, started here with a config and a lease file of the test's own;
beyond it an "internet" namespace with a player, and a second home behind a second router
(plain masquerade) with another player (gravelab.router). The router's outside address looks
public but exists only in these namespaces; nothing is sent anywhere else. The router's
forwards are read from its nftables chain, its leases from its lease file. A host whose router
stops answering (its daemon stopped, or stopped mid-answer) still ends within 4 s of a stop
signal, and at once on a second one.
"""

import os
import re
import signal
import subprocess
import time

from gravelab import router, sandbox
from gravelab.constants import (EXIT_PROMPT, GAME_PORT, HOME, HOME2, HOME_ROUTER,
                                INTERNET_PLAYER, PARK, ROUTER2_OUTSIDE, ROUTER_OUTSIDE,
                                SHARED_OUTSIDE)
from gravelab.suite import Suite, check

# Every join line ends with the run's code (test_code.py checks what it keeps out).
JOIN = "Players on the internet can join with gravelock --join %s:%d --code "
JOIN_START = "Players on the internet can join"
NO_ROUTER = ("No router answered a request to open UDP port %d (this computer's router is %s), "
             "so players on the internet cannot join yet; forward UDP port %d to this computer "
             "by hand in the router's settings, or let the other player host\n"
             % (GAME_PORT, HOME_ROUTER, GAME_PORT))
NO_PUBLIC = ("The router at %s has no public address (it reports that it is not connected to "
             "the internet), so players on the internet cannot reach this computer and "
             "forwarding a port cannot help here; let the other player host\n" % HOME_ROUTER)
# The home of these namespaces has no IPv6 (test_ipv6.py gives it some).
NO_ROUTE6 = ("This computer has no IPv6 route to the internet, so players on the internet cannot "
             "join over IPv6 either: let the other player host (if they can host over IPv6 only, "
             "you need IPv6 too)\n")
STAYS = ("The router did not answer in time, so its forward of UDP port %d to this computer "
         "stays until its lease ends (at most 10 minutes)\n")
STAYS_WITHIN = 4.0      # s from a stop signal to the end, the router slow or gone (2 s of ours)
JOINED_FROM = "A player joined from %s:"
REACHED = "Reached the server at %s:%d\n"
ANSWER_WITHIN = 6.0     # s from the window to the router's line: two requests of about 2 s
END_WITHIN = 3.0        # s from a stop signal to the end of the process, forward removed
MAX_LEASE = 10 * 60     # s: the game asks for a short lease, renewed while it runs
OTHER_HOME_COMPUTER = "192.168.7.3"


def start_host(net, lab):
    server = net.start_game(net.home, "--server", "--internet")
    server.window_at = time.monotonic()
    server.move(0, 0)
    return server


def ours(forwards):
    return [f for f in forwards if f[1] == HOME]


def says_within(game, line, seconds):
    check(game.wait_output(line, seconds), "within %.0f s of its window the %s says %r, not %r"
          % (seconds, game.name, game.stdout, line))
    print("         said %.1f s after the window appeared"
          % (time.monotonic() - game.window_at))


def code_of(server):
    """The code at the end of the host's first join line."""
    found = re.search(r"--code (\S+)\n", server.stdout)
    check(found is not None, "no code in the host's lines: %r" % server.stdout)
    return found.group(1)


def joins(net, host, to, port, server, from_address):
    """A player on host joins with the printed command; both ends say they met."""
    client = net.start_game(host, "--join", "%s:%d" % (to, port), "--code", code_of(server))
    client.move(600, 0)
    check(server.wait_output(JOINED_FROM % from_address, 8),
          "the host did not hear the player on %s: %r" % (host.name, server.stdout))
    check(client.wait_output(REACHED % (to, port), 8),
          "the player on %s heard nothing back: %s" % (host.name, client.describe()))
    return client


def leaves(client):
    client.close_window()
    check(client.wait_output(EXIT_PROMPT, 10), "no exit prompt: %s" % client.describe())
    client.write("\n")
    check(client.wait_exit(10) == 0, "the client did not end well: %s" % client.describe())


def forward_is_leased(net, external_port):
    now = time.time()
    leases = [l for l in net.router.leases() if l.address == HOME]
    check(len(leases) == 1 and leases[0].external_port == external_port
          and leases[0].port == GAME_PORT,
          "the router's leases for the home: %s" % leases)
    left = leases[0].expiry - now
    print("         the lease ends in %.0f s" % left)
    check(0 < left <= MAX_LEASE + 5, "the lease ends in %.0f s, not within %d s"
          % (left, MAX_LEASE))


def ends_on_signal(suite, net, server, sig, kept=()):
    with suite.case("%s ends the host within %.0f s, its forward removed%s"
                    % (sig.name, END_WITHIN, " and the other computer's kept" if kept else "")):
        sent = time.monotonic()
        server.proc.send_signal(sig)
        status = server.wait_exit(END_WITHIN)
        check(status is not None, "still running %.0f s after %s" % (END_WITHIN, sig.name))
        server.window_open = False      # gone with the process; X may give its id to another
        print("         ended %.2f s after the signal, status %s"
              % (time.monotonic() - sent, status))
        check(status == -sig, "it ended with status %s, not by %s" % (status, sig.name))
        check(not ours(net.router.forwards()), "the router still forwards to the home: %s"
              % net.router.forwards())
        check(not [l for l in net.router.leases() if l.address == HOME],
              "the router still holds a lease for the home")
        for forward in kept:
            check(forward in net.router.forwards(), "the other computer's forward %s is gone"
                  % (forward,))



def signal_waits(pid, number):
    """Whether signal `number` waits to be taken by the process (its own or a thread's)."""
    bit = 1 << (number - 1)
    paths = ["/proc/%d/status" % pid] + ["/proc/%d/task/%s/status" % (pid, task)
                                          for task in os.listdir("/proc/%d/task" % pid)]
    for path in paths:
        try:
            with open(path) as status:
                for line in status:
                    if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & bit:
                        return True
        except FileNotFoundError:
            continue
    return False


def until_taken(pid, number, timeout):
    """Waits until signal `number` no longer waits for the process; False if it still does."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if not signal_waits(pid, number):
                return True
        except FileNotFoundError:
            return True             # the process is gone
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)

def main(lab):
    suite = Suite("internet", lab)
    lab.pointer(*PARK)
    net = router.Internet(lab)

    server = None
    with suite.case("NAT-PMP: the host prints the command that joins from the internet, and "
                    "the router forwards the port for at most 10 minutes"):
        net.router.start_daemon(upnp=False, natpmp=True)
        server = start_host(net, lab)
        says_within(server, JOIN % (ROUTER_OUTSIDE, GAME_PORT), ANSWER_WITHIN)
        check(server.stdout.startswith("Waiting for a player"), "the home network's line does "
              "not come first: %r" % server.stdout)
        check(ours(net.router.forwards()) == [(GAME_PORT, HOME, GAME_PORT)],
              "the router's forwards: %s" % net.router.forwards())
        forward_is_leased(net, GAME_PORT)

    if server and not suite.failed:
        with suite.case("a player on the internet joins with that command, and both sides "
                        "hear each other"):
            client = joins(net, net.internet, ROUTER_OUTSIDE, GAME_PORT, server,
                           INTERNET_PLAYER)
            lab.screenshot("internet-joined")
            check(server.running(), "the host ended: %s" % server.describe())
            leaves(client)

        with suite.case("closing the host's window removes the forward before the exit "
                        "prompt; Enter ends it"):
            server.close_window()
            check(server.wait_output(EXIT_PROMPT, 5), "no exit prompt: %s" % server.describe())
            check(not ours(net.router.forwards()), "at the exit prompt the router still "
                  "forwards to the home: %s" % net.router.forwards())
            check(not net.router.leases(), "at the exit prompt the router still holds the "
                  "lease: %s" % net.router.leases())
            server.write("\n")
            check(server.wait_exit(10) == 0, "exit: %s" % server.describe())
            check(JOIN_START not in server.stdout.split(JOIN % (ROUTER_OUTSIDE, GAME_PORT), 1)[1],
                  "a second join line: %r" % server.stdout)

    with suite.case("UPnP, with the game's port already forwarded to another computer of the "
                    "home: the host takes the next port and says so"):
        net.router.start_daemon(upnp=True, natpmp=False, secure=False)
        other = subprocess.run(["upnpc", "-a", OTHER_HOME_COMPUTER, str(GAME_PORT),
                                str(GAME_PORT), "UDP"], capture_output=True, text=True,
                               timeout=30)
        taken = (GAME_PORT, OTHER_HOME_COMPUTER, GAME_PORT)
        check(taken in net.router.forwards(), "upnpc could not forward the port: %s"
              % other.stdout[-500:])
        server = start_host(net, lab)
        says_within(server, JOIN % (ROUTER_OUTSIDE, GAME_PORT + 1), ANSWER_WITHIN)
        check(ours(net.router.forwards()) == [(GAME_PORT + 1, HOME, GAME_PORT)],
              "the router's forwards: %s" % net.router.forwards())
        forward_is_leased(net, GAME_PORT + 1)

    if not suite.failed:
        with suite.case("a player behind a second router joins with ADDRESS:PORT"):
            client = joins(net, net.home2, ROUTER_OUTSIDE, GAME_PORT + 1, server,
                           ROUTER2_OUTSIDE)
            lab.screenshot("internet-second-home")
            check(HOME2 not in server.stdout, "the host saw the second home's own address")
        ends_on_signal(suite, net, server, signal.SIGTERM, kept=[taken])
        client.kill()

    with suite.case("both protocols: NAT-PMP is asked first and forwards the port"):
        net.router.start_daemon(upnp=True, natpmp=True)
        server = start_host(net, lab)
        says_within(server, JOIN % (ROUTER_OUTSIDE, GAME_PORT), ANSWER_WITHIN)
        check([l.description for l in net.router.leases()] == ["NAT-PMP %d udp" % GAME_PORT],
              "the router's leases: %s" % net.router.leases())
    if not suite.failed:
        ends_on_signal(suite, net, server, signal.SIGINT)

    with suite.case("the router's daemon stopped, then the host closed: it ends within %.0f s "
                    "and says that the forward stays until its lease ends" % STAYS_WITHIN):
        net.router.start_daemon(upnp=False, natpmp=True)
        server = start_host(net, lab)
        says_within(server, JOIN % (ROUTER_OUTSIDE, GAME_PORT), ANSWER_WITHIN)
        net.router.stop_daemon()
        sent = time.monotonic()
        server.proc.send_signal(signal.SIGINT)
        status = server.wait_exit(STAYS_WITHIN)
        check(status is not None, "still running %.0f s after SIGINT" % STAYS_WITHIN)
        server.window_open = False
        print("         ended %.2f s after the signal" % (time.monotonic() - sent))
        check(status == -signal.SIGINT, "it ended with status %s" % status)
        check(STAYS % GAME_PORT in server.stdout, "the host says %r" % server.stdout)

    with suite.case("a router that holds the host up as it closes (UPnP, its daemon stopped "
                    "mid-answer): the host ends within %.0f s and says so; a second Ctrl-C ends "
                    "it at once" % STAYS_WITHIN):
        for second in (False, True):
            daemon = net.router.start_daemon(upnp=True, natpmp=False)
            server = start_host(net, lab)
            says_within(server, JOIN % (ROUTER_OUTSIDE, GAME_PORT), ANSWER_WITHIN)
            daemon.send_signal(signal.SIGSTOP)  # it takes the request and answers nothing
            try:
                sent = time.monotonic()
                server.proc.send_signal(signal.SIGINT)
                if second:
                    # As a player presses it again: once the first was taken (two signals that
                    # wait together are one, on a machine too busy to run the game at once).
                    check(until_taken(server.proc.pid, signal.SIGINT, 5.0),
                          "the first SIGINT still waits after 5 s")
                    time.sleep(0.3)
                    server.proc.send_signal(signal.SIGINT)
                status = server.wait_exit(1.0 if second else STAYS_WITHIN)
                took = time.monotonic() - sent
                check(status is not None, "still running %.1f s after SIGINT%s"
                      % (took, " twice" if second else ""))
                server.window_open = False
                print("         %s: ended %.2f s after the first signal"
                      % ("two signals" if second else "one signal", took))
                check(status == -signal.SIGINT, "it ended with status %s" % status)
                if not second:
                    check(STAYS % GAME_PORT in server.stdout, "the host says %r"
                          % server.stdout)
            finally:
                daemon.send_signal(signal.SIGCONT)
                net.router.stop_daemon()

    with suite.case("no router answers: one line within a few seconds, and a player at home "
                    "still joins"):
        net.router.stop_daemon()
        server = start_host(net, lab)
        says_within(server, NO_ROUTER, ANSWER_WITHIN)
        client = joins(net, net.home, HOME, GAME_PORT, server, HOME)
        check(NO_ROUTE6 in server.stdout, "no line on IPv6: %r" % server.stdout)
        check(server.stdout.count("\n") == 5, "more lines than the waiting line and its link, "
              "the router's, IPv6's and the player's: %r" % server.stdout)
        leaves(client)
        server.close_window()
        check(server.wait_output(EXIT_PROMPT, 5), "no exit prompt: %s" % server.describe())
        server.write("\n")
        check(server.wait_exit(10) == 0, "exit: %s" % server.describe())

    with suite.case("the router's outside address is a shared one: no join line, one line "
                    "that no forward can help"):
        net.router.outside_address(SHARED_OUTSIDE)
        net.router.start_daemon(upnp=True, natpmp=True)
        server = start_host(net, lab)
        says_within(server, NO_PUBLIC, ANSWER_WITHIN)
        check(JOIN_START not in server.stdout, "a join line: %r" % server.stdout)
        check(not net.router.forwards(), "the router forwards: %s" % net.router.forwards())
        check(server.running(), "the host ended: %s" % server.describe())

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
