"""How soon the client's first clock reply comes, in matches of two real copies.

Starts a server and a client (or the client first, with --client-first) under one Xvfb inside
one private network namespace, nothing paused, and records on the loopback when the client's
first datagram leaves (its frame loop has just started) and when the server's first reply
leaves; then closes both windows and starts again, --runs times. The reply is taken as it is
sent: on the loopback it reaches the client within a fraction of a millisecond.

Figures only; the script exits 0 whatever they are (1 when a match could not be played).

Usage, from the project root:
    python3 -m bench.first_reply [--runs 20] [--client-first] [--screenshot PNG]
--screenshot: in the first match, once the soldiers have walked apart, the two windows side by
side as a PNG.
"""

import os
import shlex
import statistics
import sys

from gravelab import drills, match as matches, picture, sandbox
from gravelab.constants import CLIENT_AT, SERVER_AT, WINDOW_SIZE

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL = 3.2      # s from the client's first datagram to the first reply


def one_match(sb, client_first, screenshot=None):
    """(seconds from the client's first datagram to the first reply, from its window)."""
    match = matches.Match(sb, arrivals=False)
    try:
        match.start(client_first=client_first, between=1.0 if client_first else 0.0)
        replies = match.first_replies(within=10)
        first = match.client_feed.wait(index=0, timeout=1)
        if screenshot:
            drills.walk_apart(sb, match)
            match.server_feed.fresh()       # both windows drawn since the walk
            match.client_feed.fresh()
            width = CLIENT_AT[0] + WINDOW_SIZE - SERVER_AT[0]
            picture.write_png(screenshot, width, WINDOW_SIZE,
                              sb.screenshot(None, crop=(SERVER_AT[0], 0, width, WINDOW_SIZE)))
        if not replies:
            return None, None
        at = replies[0][0]
        return at - first.time, at - match.client_window_at
    finally:
        for _, game in match.games():
            if game is not None:
                game.close_and_exit()
                game.kill()
        match.sent.stop()
        sb.observers.remove(match.sent)


def add_arguments(parser):
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--client-first", action="store_true")
    parser.add_argument("--screenshot", metavar="PNG")


def main(sb):
    args = sb.args
    args.runs = max(1, min(args.runs, 100))
    if args.screenshot:
        args.screenshot = os.path.abspath(args.screenshot)
    figures = []
    for run in range(args.runs):
        after_send, after_window = one_match(sb, args.client_first,
                                             args.screenshot if run == 0 else None)
        if after_send is None:
            print("run %d: no reply within 10 s" % (run + 1), file=sys.stderr)
            return 1
        figures.append((after_send, after_window))
        print("run %2d: first reply %.3f s after the client's first datagram, %.3f s "
              "after its window appeared" % (run + 1, after_send, after_window),
              file=sys.stderr, flush=True)
    sends = [f[0] for f in figures]
    windows = [f[1] for f in figures]
    print("command: python3 " + " ".join(shlex.quote(a) for a in sys.orig_argv[1:]))
    print("| first reply after | runs | median (s) | range (s) | within %.1f s |" % GOAL)
    print("|---|---:|---:|---:|---:|")
    for label, values in (("the client's first datagram (its loop start)", sends),
                          ("the client's window appeared", windows)):
        print("| %s | %d | %.3f | %.3f – %.3f | %d of %d |"
              % (label, len(values), statistics.median(values), min(values), max(values),
                 sum(v <= GOAL for v in values), len(values)))
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
