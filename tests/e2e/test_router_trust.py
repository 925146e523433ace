"""Hosting over the internet when the home is not what it should be, or the game ends without
its frame loop's say: only the router is the router, and no forward outlives the game without a
word.

    test_router_trust.py [--build DIR] [--source DIR]

In the router lab of test_internet.py (gravelab.router): a device of the home (another
address of the home's link) answers the host's UPnP search before the router does and serves a
description without end (gravelab.homedevice); then the router's own address names such a
description while nothing else answers. The host takes the real router in the first case and
none in the second, never reads the device's description, and its memory stays small.

Then NAT-PMP answers that come late (delayq on the home's input: 0.8 s for every answer, and
2.3 s for the mapping's answers alone, after the game has given up on them): a Ctrl-C once the
router made the forward, and a host that said no router answered, each end with the forward
removed and a line that says so or says what may stay. SIGQUIT and the loss of the X server
end the host through the same removal; SIGKILL leaves the forward to the router's lease, which
ends within 10 minutes. Every address exists only inside the test's namespaces.
"""

import contextlib
import os
import resource
import signal
import time

from gravelab import impair, router, sandbox
from gravelab.constants import GAME_PORT, HOME, HOME_ROUTER, PARK, ROUTER_OUTSIDE
from gravelab.game import memory_kib
from gravelab.router import HOME_DEVICE
from gravelab.suite import Suite, check, until

JOIN = ("Players on the internet can join with gravelock --join %s:%d --code "
        % (ROUTER_OUTSIDE, GAME_PORT))
NO_ROUTER = "No router answered a request to open UDP port %d" % GAME_PORT
REMOVED = "The router no longer forwards UDP port %d to this computer\n" % GAME_PORT
MAY_STAY = ("The router did not answer in time, so a forward of UDP port %d to this computer "
            "that it may have made stays until its lease ends (at most 10 minutes)\n"
            % GAME_PORT)
ANSWER_WITHIN = 10.0    # s from the start to the router's line: NAT-PMP 2 s, UPnP 2 s and more
END_WITHIN = 4.0        # s from the end's cause to the process's end (a removal waits 1 s)
MEMORY_KIB = 300 * 1024  # the host's peak: about 100 MiB under Xvfb; a reader without a bound
                         # took the review's host past 1 GiB within 3 s
SERVED_AT_MOST = 32 << 20   # bytes a device's endless description gets out before the host
                            # hangs up (64 KiB read, the rest in the sockets' buffers)
LEASE = 10 * 60         # s
DESCRIPTION_PORT = 5000
NATPMP_PORT = 5351
MAPPING_ANSWER = ["-m", "u32", "--u32", "28>>16&0xFF=0x81"]   # NAT-PMP opcode 129


def ours(forwards):
    return [f for f in forwards if f[1] == HOME]


@contextlib.contextmanager
def hosting(net, **kwargs):
    """A host started with --server --internet at home; killed on the way out if a failed
    check left it running, so that the next case has the port."""
    server = net.start_game(net.home, "--server", "--internet", **kwargs)
    server.started = time.monotonic()
    try:
        yield server
    finally:
        if server.running():
            server.kill()


def says_within(server, line, seconds):
    check(server.wait_output(line, seconds), "within %.0f s the host says %r, not %r"
          % (seconds, server.stdout, line))
    print("         said %.1f s after the start" % (time.monotonic() - server.started))


def ends_within(server, seconds, status=None):
    ended = server.wait_exit(seconds)
    server.window_open = False
    check(ended is not None, "the host still runs %.0f s on: %s" % (seconds, server.describe()))
    if status is not None:
        check(ended == status, "the host ended with status %s, not %s" % (ended, status))


def forward_gone(net):
    check(not ours(net.router.forwards()), "the router still forwards to the home: %s"
          % net.router.forwards())
    check(not [l for l in net.router.leases() if l.address == HOME],
          "the router still holds a lease for the home: %s" % net.router.leases())


def small(server):
    peak = memory_kib(server.proc.pid).get("VmHWM", 0)
    print("         the host's peak memory: %d MiB" % (peak // 1024))
    check(0 < peak <= MEMORY_KIB, "the host's peak memory is %d MiB" % (peak // 1024))


def end_with_sigterm(net, server):
    server.proc.send_signal(signal.SIGTERM)
    ends_within(server, END_WITHIN, -signal.SIGTERM)
    forward_gone(net)


def main(lab):
    suite = Suite("router_trust", lab)
    lab.pointer(*PARK)
    net = router.Internet(lab)
    # SIGQUIT dumps a core by default: none is written here.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    device_at = "%s:%d" % (HOME_DEVICE, DESCRIPTION_PORT)
    router_at = "%s:%d" % (HOME_ROUTER, DESCRIPTION_PORT)

    with suite.case("a device of the home answers the search first and serves a description "
                    "without end: the host takes the real router, never reads the device's, "
                    "and stays small"):
        net.router.start_daemon(upnp=True, natpmp=False)
        device = net.router.home_device([(HOME_DEVICE, "http://%s/rootDesc.xml" % device_at)],
                                        serve=[device_at])
        try:
            with hosting(net) as server:
                says_within(server, JOIN, ANSWER_WITHIN)
                check(device.status()["answers"] >= 1, "the device answered no search: %s"
                      % device.status())
                check(device.served(device_at)["connections"] == 0,
                      "the host read the device's description: %s" % device.status())
                check(ours(net.router.forwards()) == [(GAME_PORT, HOME, GAME_PORT)],
                      "the router's forwards: %s" % net.router.forwards())
                small(server)
                end_with_sigterm(net, server)
        finally:
            device.stop()

    with suite.case("the router's own address names a description without end and nothing "
                    "else answers: the host stops reading it, says no router answered, and "
                    "stays small"):
        net.router.stop_daemon()
        device = net.router.home_device(
            [(HOME_ROUTER, "http://%s/rootDesc.xml" % router_at),
             (HOME_DEVICE, "http://%s/rootDesc.xml" % device_at)],
            serve=[router_at, device_at])
        try:
            with hosting(net) as server:
                says_within(server, NO_ROUTER, ANSWER_WITHIN)
                check(device.served(router_at)["connections"] == 1,
                      "the host did not read the router's description once: %s"
                      % device.status())
                check(until(lambda: device.served(router_at)["open"] == 0, 5),
                      "the host still reads the description: %s" % device.status())
                sent = device.served(router_at)["bytes"]
                print("         the description got %d KiB out before the host hung up"
                      % (sent // 1024))
                check(sent <= SERVED_AT_MOST, "the host took %d MiB of it" % (sent >> 20))
                check(device.served(device_at)["connections"] == 0,
                      "the host read the other device's description: %s" % device.status())
                small(server)
                server.proc.send_signal(signal.SIGTERM)
                ends_within(server, END_WITHIN, -signal.SIGTERM)
        finally:
            device.stop()

    with suite.case("NAT-PMP answers 0.8 s late, and Ctrl-C once the router made the forward: "
                    "it is removed, and the host says so"):
        net.router.start_daemon(upnp=False, natpmp=True)
        with impair.apply(impair.Condition("late", 0, 0, 800, 0), lab.build, port=NATPMP_PORT):
            with hosting(net) as server:
                check(until(lambda: ours(net.router.forwards()), ANSWER_WITHIN),
                      "the router made no forward: %s" % server.describe())
                server.proc.send_signal(signal.SIGINT)
                ends_within(server, END_WITHIN, -signal.SIGINT)
                forward_gone(net)
                check(REMOVED in server.stdout or MAY_STAY in server.stdout,
                      "the host said nothing of the forward: %r" % server.stdout)

    with suite.case("NAT-PMP's mapping answers 2.3 s late: the host says no router answered, "
                    "and the forward the router made all the same is removed at the end"):
        net.router.start_daemon(upnp=False, natpmp=True)
        with impair.apply(impair.Condition("later", 0, 0, 2300, 0), lab.build,
                          port=NATPMP_PORT, match=MAPPING_ANSWER):
            with hosting(net) as server:
                says_within(server, NO_ROUTER, ANSWER_WITHIN)
                check(ours(net.router.forwards()) == [(GAME_PORT, HOME, GAME_PORT)],
                      "the router made no forward: %s" % net.router.forwards())
                server.proc.send_signal(signal.SIGINT)
                ends_within(server, END_WITHIN, -signal.SIGINT)
                forward_gone(net)
                check(REMOVED in server.stdout or MAY_STAY in server.stdout,
                      "the host said nothing of the forward: %r" % server.stdout)

    with suite.case("SIGQUIT ends the host through the same removal"):
        net.router.start_daemon(upnp=False, natpmp=True)
        with hosting(net) as server:
            says_within(server, JOIN, ANSWER_WITHIN)
            server.proc.send_signal(signal.SIGQUIT)
            ends_within(server, END_WITHIN, -signal.SIGQUIT)
            forward_gone(net)
            check(REMOVED in server.stdout, "the host did not say so: %r" % server.stdout)

    with suite.case("the X server lost: the host ends through the same removal"):
        net.router.start_daemon(upnp=False, natpmp=True)
        xvfb, display = sandbox.start_xvfb()
        with hosting(net, find_window=False, env=dict(os.environ, DISPLAY=display)) as server:
            says_within(server, JOIN, ANSWER_WITHIN)
            xvfb.kill()
            xvfb.wait()
            ends_within(server, END_WITHIN)
            print("         ended with status %s" % server.proc.returncode)
            forward_gone(net)
            check(REMOVED in server.stdout, "the host did not say so: %r" % server.stdout)

    with suite.case("SIGKILL: the forward stays, and the router's lease ends it within 10 "
                    "minutes"):
        net.router.start_daemon(upnp=False, natpmp=True)
        with hosting(net) as server:
            says_within(server, JOIN, ANSWER_WITHIN)
            server.proc.send_signal(signal.SIGKILL)
            ends_within(server, END_WITHIN, -signal.SIGKILL)
            leases = [l for l in net.router.leases() if l.address == HOME]
            check(len(leases) == 1, "the router's leases for the home: %s" % leases)
            left = leases[0].expiry - time.time()
            print("         the lease ends in %.0f s" % left)
            check(0 < left <= LEASE + 5, "the lease ends in %.0f s" % left)
        net.router.stop_daemon()

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
