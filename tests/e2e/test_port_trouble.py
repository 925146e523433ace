"""Port 4444 taken by someone else when the copies start.

    test_port_trouble.py [--build DIR] [--source DIR]

Cases:
  - an unrelated program (a UDP socket of ours that only reads) holds port 4444 before either
    copy starts: both copies start, play alone (the client's datagrams go to that program, the
    server hears nothing and so sends nothing), nothing crashes, both close with status 0;
  - the client starts before the server: the client holds 4444 and its datagrams come back to
    itself; it must not take them for the server's. Nothing comes from the server, the client
    keeps counting the enemy at full health while it walks and fires, its own soldier moves
    only as driven, and its window shows the same health read-out and the same untouched
    enemy soldier (top-left corner) as the lone server's; both close with status 0.
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import drills  # noqa: E402
import gamelab  # noqa: E402
import matchlab  # noqa: E402
from gamelab import check  # noqa: E402

PORT = gamelab.GAME_PORT
PARK = matchlab.PARK
SERVER_AT = matchlab.SERVER_AT
CLIENT_AT = matchlab.CLIENT_AT
WATCH = 3.0               # s of each copy left alone, then of the client driven

# Parts of a window that show what a copy made of the other copy's datagrams, as
# (x, y, width, height): the health read-out (its own health is the other copy's count) and
# the corner where the other copy's soldier stands until a datagram places it.
REGIONS = {
    "health read-out": (280, 0, 220, 100),
    "enemy soldier in its corner": (0, 0, 90, 90),
}


def region_pixels(game, region):
    x, y, w, h = region
    result = subprocess.run(["import", "-window", str(game.wid), "-crop",
                             "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                            capture_output=True, timeout=30, check=True)
    return result.stdout


def same_view(lab, client, server, label):
    """The client's window shows what the lone server's shows in every region of REGIONS."""
    lab.pointer(*PARK)
    time.sleep(1.5)  # bullets leave the window
    shot = client.screenshot("port-trouble-%s-client" % label)
    server.screenshot("port-trouble-%s-server" % label)
    for name, region in REGIONS.items():
        a, b = region_pixels(client, region), region_pixels(server, region)
        check(len(a) == len(b) == region[2] * region[3] * 3,
              "%s: captures of %d and %d bytes" % (name, len(a), len(b)))
        differ = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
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
    time.sleep(0.2)
    return feed.since(index)


def check_alone(client_reports, label):
    check(len(client_reports) >= 10, "%s: only %d datagrams from the client"
          % (label, len(client_reports)))
    healths = sorted({r.enemy_health for r in client_reports})
    check(healths == [drills.FULL_HEALTH], "%s: the client counts the enemy's health as %s"
          % (label, healths))


def close_both(games):
    problems = [matchlab.close_and_exit(g) for g in games]
    problems = [p for p in problems if p]
    check(not problems, "; ".join(problems))


def main(lab):
    suite = gamelab.Suite("port_trouble", lab)
    lab.pointer(*PARK)
    tap = matchlab.WireTap()
    lab.observers.append(tap)

    with suite.case("another program holds 4444: both copies start, play alone, close"):
        holder = gamelab.Peer(PORT)          # only reads
        try:
            mark = tap.mark()
            server = lab.start_game("s")
            server.move(*SERVER_AT)
            client = lab.start_game("c")
            client.move(*CLIENT_AT)
            client_port = holder.wait_for(lambda d: True, 0, 10)
            check(client_port is not None, "the client's datagrams do not reach port 4444")
            client_port = client_port.src_port
            feed = drills.Feed(holder, drills.client_report)
            time.sleep(WATCH)
            reports = feed.since(0)
            check(all((r.x, r.y, r.rotation) == (250, 250, 0) for r in reports),
                  "the idle client's soldier moved or turned: %s"
                  % sorted({(r.x, r.y, r.rotation) for r in reports}))
            reports += drive_client(lab, client, feed, WATCH)
            check_alone(reports, "holder")
            check(any(r.bullets for r in reports), "the driven client never fired")
            others = [p for p in tap.since(mark)
                      if not (p.src_port == client_port and p.dst_port == PORT)]
            check(not others, "besides the client's datagrams to 4444, %d more on the wire, "
                  "e.g. %d -> %d" % (len(others), others[0].src_port, others[0].dst_port)
                  if others else "")
            for role, game in (("server", server), ("client", client)):
                check(game.running(), "the %s exited with %s" % (role, game.proc.returncode))
            same_view(lab, client, server, "holder")
            close_both((server, client))
        finally:
            holder.close()

    with suite.case("the client starts first: it does not take its own datagrams for the "
                    "server's"):
        mark = tap.mark()
        client = lab.start_game("c")
        client.move(*CLIENT_AT)
        time.sleep(1.0)
        server = lab.start_game("s")
        server.move(*SERVER_AT)
        own = lambda p: p.src_port == PORT and p.dst_port == PORT  # noqa: E731
        feed = drills.Feed(tap, drills.client_report, accept=own)
        check(feed.wait(timeout=5) is not None, "the client does not send from 4444 to 4444")
        time.sleep(WATCH)
        reports = feed.since(mark)
        check(all((r.x, r.y, r.rotation) == (250, 250, 0) for r in reports),
              "the idle client's soldier moved or turned: %s"
              % sorted({(r.x, r.y, r.rotation) for r in reports}))
        driven = drive_client(lab, client, feed, WATCH)
        check(len({(r.x, r.y) for r in driven}) >= 3, "the driven client's soldier stood still")
        check(any(r.bullets for r in driven),
              "the driven client never fired (was its soldier taken for dead?)")
        check_alone(reports + driven, "client first")
        others = [p for p in tap.since(mark) if not own(p)]
        check(not others, "besides the client's own datagrams, %d more on the wire, e.g. "
              "%d -> %d" % (len(others), others[0].src_port, others[0].dst_port)
              if others else "")
        for role, game in (("server", server), ("client", client)):
            check(game.running(), "the %s exited with %s" % (role, game.proc.returncode))
        same_view(lab, client, server, "client-first")
        close_both((server, client))

    return suite.finish()


if __name__ == "__main__":
    gamelab.sandboxed(main)
