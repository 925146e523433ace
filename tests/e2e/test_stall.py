"""A stall is not the end: a copy stopped, as a machine that is suspended stops it, plays on
when it continues.

    test_stall.py [--build DIR] [--source DIR]

On two hosts in network play (the server at 10.203.0.1 with --server, the client at 10.203.0.2
with --join), the client and then the server are stopped for 3 s while the other soldier
walks, and continued: within about a second each window draws the other soldier where it is,
and the consoles say that the other player left and came back. On one desktop (two copies
started without arguments), the client is stopped for 12 s while the server's soldier walks:
when it continues it reads the backlog its socket kept, one datagram a frame as the desktop
rules read, and then both windows draw each other where they are again. The stop is the fault the
game must survive; nothing else is paused, and each check waits on what the copies show.
"""

import os
import signal
import time

from gravelab import drills, hosts, sandbox, sight
from gravelab.constants import GAME_PORT, HOST_A, HOST_B, PARK
from gravelab.suite import Suite, check, until

NETWORK_BACK_WITHIN = 2.0   # s from continuing to both windows drawing each other (about 1)
DESKTOP_BACK_WITHIN = 14.0  # ... on one desktop, reading 256 datagrams a frame at a time
LEFT_SERVER = "The other player has left; waiting for a player\n"
LEFT_CLIENT = "The other player has left\n"


def drawn_where_it_is(lab, viewer, feed):
    """Whether viewer's window draws the other soldier where its copy's latest report puts it."""
    r = feed.fresh()
    return sight.soldier_drawn(lab.screen, lab.source, viewer, (r.x, r.y)) is not None


def walk(lab, game, key, seconds):
    """The soldier of game walks with key held for a while."""
    lab.keydown(key)
    game.pointer(250, 250)
    try:
        time.sleep(seconds)     # how far it walks
    finally:
        lab.pointer(*PARK)
        lab.keyup(key)


def walked(game, feed, before):
    after = feed.fresh()
    check((after.x, after.y) != (before.x, before.y), "the %s's soldier did not walk"
          % game.name)


def stop_and_continue(game, seconds, meanwhile):
    """Stops game's process for seconds (as a suspended machine stops it), running meanwhile()
    in its last second, so that what it shows comes after everything the stopped copy's
    socket kept; then continues it. Returns when it continued."""
    os.kill(game.pid, signal.SIGSTOP)
    stopped = time.monotonic()
    try:
        time.sleep(seconds - 1.0)   # the stall itself
        meanwhile()
        time.sleep(max(0.0, seconds - (time.monotonic() - stopped)))
    finally:
        os.kill(game.pid, signal.SIGCONT)
    return time.monotonic()


def both_draw_each_other(lab, server, client, server_feed, client_feed, within):
    until(lambda: (drawn_where_it_is(lab, server, client_feed)
                   and drawn_where_it_is(lab, client, server_feed)), within,
          "both windows drawing the other soldier where it is")


def two_hosts(lab, suite):
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    server = match.start_server()
    client = match.start_client()
    check(match.wait_talking(5), "the copies did not talk: %s" % client.describe())
    both_draw_each_other(lab, server, client, match.server_feed, match.client_feed, 3)

    for stalled, other, other_feed, key, left, back in (
            (client, server, match.server_feed, "d", (server, LEFT_SERVER),
             (server, "The player at %s:%d is back\n" % (HOST_B, match.client_port))),
            (server, client, match.client_feed, "s", (client, LEFT_CLIENT),
             (client, "Reached the server at %s:%d again\n" % (HOST_A, GAME_PORT)))):
        with suite.case("network play: the %s stopped 3 s while the %s's soldier walks, then "
                        "within %.0f s both windows draw each other where they are"
                        % (stalled.name, other.name, NETWORK_BACK_WITHIN)):
            before = other_feed.fresh()
            continued = stop_and_continue(stalled, 3.0, lambda: walk(lab, other, key, 0.5))
            both_draw_each_other(lab, server, client, match.server_feed, match.client_feed,
                                 NETWORK_BACK_WITHIN)
            print("         both drawn where they are %.2f s after the %s continued"
                  % (time.monotonic() - continued, stalled.name))
            walked(other, other_feed, before)
            check(left[0].wait_output(left[1], 1), "the %s's console says %r"
                  % (left[0].name, left[0].stdout))
            check(back[0].wait_output(back[1], 1), "the %s's console says %r"
                  % (back[0].name, back[0].stdout))
            lab.screenshot("stall-network-%s-server" % stalled.name, server.wid)
            lab.screenshot("stall-network-%s-client" % stalled.name, client.wid)
            # And the stalled soldier walks on in the other window.
            stalled_feed = match.client_feed if stalled is client else match.server_feed
            before = stalled_feed.fresh()
            walk(lab, stalled, "a", 0.3)
            walked(stalled, stalled_feed, before)
            until(lambda: drawn_where_it_is(lab, other, stalled_feed), 1,
                  "the %s's window following the %s's soldier" % (other.name, stalled.name))
    for game in (client, server):
        game.kill()


def one_desktop(lab, suite):
    with suite.case("one desktop: the client stopped 12 s while the server's soldier walks "
                    "reads its backlog, and then both windows draw each other where they are"):
        sent = lab.observer(GAME_PORT)
        server = lab.start_game("s")
        client = lab.start_game("c")
        server.move(0, 0)
        client.move(600, 0)
        first = sent.wait_for(lambda p: p.dst_port == GAME_PORT, 0, 5)
        check(first is not None, "the client sent nothing")
        port = first.src_port
        server_feed = drills.Feed(sent, drills.server_report,
                                  accept=lambda p: p.src_port == GAME_PORT and p.dst_port == port)
        client_feed = drills.Feed(sent, drills.client_report, accept=lambda p: p.src_port == port)
        # The client places the server's soldier once its clock is in step, about 3 s in.
        both_draw_each_other(lab, server, client, server_feed, client_feed, 6)
        before = server_feed.fresh()
        continued = stop_and_continue(client, 12.0, lambda: walk(lab, server, "d", 0.5))
        walked(server, server_feed, before)
        both_draw_each_other(lab, server, client, server_feed, client_feed, DESKTOP_BACK_WITHIN)
        print("         both drawn where they are %.2f s after the client continued"
              % (time.monotonic() - continued))
        lab.screenshot("stall-desktop-server", server.wid)
        lab.screenshot("stall-desktop-client", client.wid)
        before = client_feed.fresh()
        walk(lab, client, "s", 0.3)
        walked(client, client_feed, before)
        until(lambda: drawn_where_it_is(lab, server, client_feed), 1,
              "the server's window following the client's soldier")
        for game in (server, client):
            game.kill()


def main(lab):
    suite = Suite("stall", lab)
    lab.pointer(*PARK)
    two_hosts(lab, suite)
    one_desktop(lab, suite)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
