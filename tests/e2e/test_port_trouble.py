"""Port 4444 taken by someone else, and the copies started in the other order.

Cases:
  - an unrelated program (a UDP socket of ours that only reads) holds port 4444 before either
    copy starts: the server says on its console, in one line, that the port is taken by another
    copy of the game or another program and how to find which; both copies start and play
    alone (the client's datagrams go to that program, the server hears nothing and so sends
    nothing), nothing crashes, both close with status 0;
  - the client starts before the server: it sends from a port of its own, never 4444, so the
    server gets 4444 when it starts and the two play: the first clock reply comes within 5 s
    of the client's window, and each copy sees the other's soldier move and hits it where it
    stands;
  - a second copy answered as a server (C) beside the serving copy says the same line.
"""

import time

from gravelab import drills, match as matches, picture, sandbox
from gravelab.constants import (CLIENT_AT, EXIT_PROMPT, FIRST_REPLY_WITHIN, FULL_HEALTH,
                                GAME_PORT, PARK, PORT_TAKEN, PROMPT, SERVER_AT)
from gravelab.suite import Suite, check

WATCH = 3.0               # s of each copy left alone, then of the client driven

# Parts of a window that show what a copy made of the other copy's datagrams, as
# (x, y, width, height): the health read-out (its own health is the other copy's count) and
# the corner where the other copy's soldier stands until a datagram places it.
REGIONS = {
    "health read-out": (280, 0, 220, 100),
    "enemy soldier in its corner": (0, 0, 90, 90),
}


def same_view(lab, client, feed, server, label):
    """The client's window shows what the lone server's shows in every region of REGIONS,
    once the client's bullets have left its window."""
    lab.pointer(*PARK)
    drills.wait_no_bullets(feed)
    feed.fresh()
    shot = client.screenshot("port-trouble-%s-client" % label)
    server.screenshot("port-trouble-%s-server" % label)
    for name, region in REGIONS.items():
        a, b = client.screenshot(None, crop=region), server.screenshot(None, crop=region)
        check(len(a) == len(b) == region[2] * region[3] * 3,
              "%s: captures of %d and %d bytes" % (name, len(a), len(b)))
        differ = picture.differing_pixels(a, b)
        check(differ == 0, "%s: %d pixels differ between the client's and the server's "
              "windows (see %s and the server's beside it)" % (name, differ, shot))


def drive_client(lab, client, feed, seconds):
    """Walks the client's soldier round a square while firing at the bottom edge;
    returns its reports."""
    index = feed.mark()
    end = time.monotonic() + seconds
    for keys in [("d",), ("s",), ("a",), ("w",)] * 10:
        if time.monotonic() > end:
            break
        lab.keydown(*keys)
        lab.mousedown()
        try:
            client.pointer(250, 495)
            time.sleep(0.3)
        finally:
            lab.pointer(*PARK)
            lab.mouseup()
            lab.keyup(*keys)
    feed.fresh()                # sent after the last input
    return feed.since(index)


def close_both(games):
    problems = [g.close_and_exit() for g in games]
    problems = [p for p in problems if p]
    check(not problems, "; ".join(problems))


def main(lab):
    suite = Suite("port_trouble", lab)
    lab.pointer(*PARK)
    tap = lab.observer(GAME_PORT)

    with suite.case("another program holds 4444: the server says so, both copies start, "
                    "play alone, close"):
        holder = lab.peer(GAME_PORT)          # only reads
        mark = tap.mark()
        server = lab.start_game("s")
        server.move(*SERVER_AT)
        client = lab.start_game("c")
        client.move(*CLIENT_AT)
        first = holder.recv(0, 10)
        check(first is not None, "the client's datagrams do not reach port 4444")
        client_port = first.src_port
        feed = drills.Feed(holder, drills.client_report)
        time.sleep(WATCH)
        reports = feed.since(0)
        check(all((r.x, r.y, r.rotation) == (250, 250, 0) for r in reports),
              "the idle client's soldier moved or turned: %s"
              % sorted({(r.x, r.y, r.rotation) for r in reports}))
        reports += drive_client(lab, client, feed, WATCH)
        check(len(reports) >= 10, "only %d datagrams from the client" % len(reports))
        healths = sorted({r.enemy_health for r in reports})
        check(healths == [FULL_HEALTH], "the client counts the enemy's health as %s" % healths)
        check(any(r.bullets for r in reports), "the driven client never fired")
        others = [p for p in tap.since(mark)
                  if not (p.src_port == client_port and p.dst_port == GAME_PORT)]
        check(not others, "besides the client's datagrams to 4444, %d more on the wire, "
              "e.g. %d -> %d" % (len(others), others[0].src_port, others[0].dst_port)
              if others else "")
        for role, game in (("server", server), ("client", client)):
            check(game.running(), "the %s exited with %s" % (role, game.proc.returncode))
        check(server.stdout == PROMPT + PORT_TAKEN + "\n", "the server's console does not say "
              "once, on one line, that port 4444 is taken and by whom it may be: %r"
              % server.stdout)
        check(client.stdout == PROMPT, "the client's console says more than the prompt: %r"
              % client.stdout)
        same_view(lab, client, feed, server, "holder")
        close_both((server, client))
        holder.close()

    with suite.case("nothing on the server's console when 4444 is free"):
        server = lab.start_game("s")
        time.sleep(0.5)
        check(server.stdout == PROMPT, "the server's console says more than the prompt: %r"
              % server.stdout)
        close_both((server,))

    match = matches.Match(lab, arrivals=False)
    with suite.case("the client starts first: it sends from a port of its own and the two "
                    "play"):
        match.start(client_first=True, between=1.0)
        check(match.client_port != GAME_PORT, "the client sends from 4444")
        ports = {p.src_port for p in match.sent.since(0) if p.dst_port == GAME_PORT}
        check(ports == {match.client_port}, "the client sent from ports %s" % sorted(ports))

    if suite.failed:
        return suite.finish()

    with suite.case("client first: the first clock reply within %.0f s of its window"
                    % FIRST_REPLY_WITHIN):
        check(match.first_replies(), "no clock reply %.0f s after the client's window appeared"
              % FIRST_REPLY_WITHIN)

    with suite.case("client first: each copy sees the other soldier move and hits it there"):
        drills.walk_apart(lab, match)
        drills.hit_where_it_stands(lab, match.client, match.client_feed, match.server_feed,
                                   match.client.park)
        drills.hit_where_it_stands(lab, match.server, match.server_feed, match.client_feed,
                                   match.server.park)
        match.server.screenshot("port-trouble-client-first-server")
        match.client.screenshot("port-trouble-client-first-client")

    with suite.case("a second copy answered C beside the serving copy says the port is "
                    "taken, by another copy or another program"):
        second = lab.start_game("C")
        check(second.wait_output(PORT_TAKEN, 5), "the second copy's console: %r"
              % second.stdout)
        close_both((second,))
        check(second.stdout == PROMPT + PORT_TAKEN + "\n" + EXIT_PROMPT + "\n",
              "the second copy's console: %r" % second.stdout)

    with suite.case("client first: both close with status 0"):
        close_both((match.server, match.client))

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
