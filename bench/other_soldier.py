"""Where each window draws the other soldier while that soldier walks, against where its own
copy has it at that moment: in network play (--server and --join, on two hosts) and in two
copies started without arguments (on one host's 127.0.0.1), side by side in one run, with the
same walk, the same delays and the same way of looking.

Network play: the server in the tool's network namespace, the client in a second one joining
it over a veth link (gravelab.hosts), the delay put on the link (each host delays what comes
in). Without arguments the copies only talk over 127.0.0.1, so they run on one host and the
same delay is put on its loopback (gravelab.impair), each way. One Xvfb shows all windows.

For each pair and delay, each soldier in turn walks to and fro along a row of its window
(x from 100 to 400, 5 px a frame), facing right, while the other window's band of rows around
that row is read from the X server every few milliseconds: several looks a frame. The soldier
is found in a look as the columns that differ from the bare band. gravelab.follow holds the
walk, the looks and the figures; its docstring explains how. A walk during which the walking
copy ran under 48 frames a second (the shared machine was busy) is walked again, once; the
walking speed in the table shows what the kept walk ran at. Per window the table gives:

  distance      how far the drawn soldier is from where its copy has it (interpolated between
                the positions it sends, timed as they leave it), over the looks at constant
                speed (walking one way from 0.3 s before the look to 0.1 s after): median and
                90th percentile; "behind" is the signed median (+: behind, -: ahead);
  double steps  the share of the frame-to-frame moves of the drawn soldier of 8 px or more
                (a soldier walks 5 px a frame), counted only between two drawings seen less
                than half a frame apart, so that no drawing came between them unseen: over
                the whole walk, and over the moves at constant speed (turns left out);
  largest move  the longest of those moves, and their 99th percentile (the longest are
                hitches: a copy held up by the shared machine catching up);
  overshoot     at each turn, how far the drawn soldier went past the farthest position its
                copy sent (its true turning point may lie up to one step farther, between two
                sends): the largest and the median over the turns;
  new drawings  how many different drawings of the soldier a second the looks saw: one a
                frame when it moves every frame, about half that when it moves every second
                frame.

Usage, from the project root, after scripts/build.sh build:
    /usr/bin/python3 -m bench.other_soldier [--delays 0,25,50] [--seconds 10]
        [--plot docs/other-soldier.png] [--json FILE]
--plot draws, for the longest delay, where the client's window drew the server's soldier
against where the server had it, over a walk with two turns, for both placements (matplotlib).
Figures only; exits 0 whatever they are (1 when a match could not be played).
"""

import argparse
import json
import os
import shlex
import statistics
import sys
import time

from gravelab import follow, hosts, impair, match as matches, sandbox, sight
from gravelab.constants import SEND_INTERVAL

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETTLE = 3.5            # s under a new delay before a walk: a clock exchange at that delay
NETWORK, LOCAL = "network play, two hosts", "no arguments, 127.0.0.1"
WATCHER = {"s": "client", "c": "server"}      # whose window shows the walking soldier


def measure(lab, match, screen, label, delays, seconds, impairment, results):
    stage = follow.Stage(lab, match, screen)
    for delay in delays:
        held = impairment(delay) if delay else None
        try:
            time.sleep(SETTLE)
            for role in ("s", "c"):
                walk, figures = follow.measured_walk(stage, role, seconds)
                results.append((label, WATCHER[role], delay, figures, walk))
                print(row(label, WATCHER[role], delay, figures), file=sys.stderr, flush=True)
        finally:
            if held is not None:
                held.remove()


def on_loopback(build):
    def impairment(delay):
        return impair.apply(impair.Condition("delay", 0, 0, delay, 0), build)
    return impairment


def run(lab, delays, seconds):
    screen = lab.screen
    results = []
    # The copies without arguments first: the loopback's impairment refuses to work in a
    # namespace with interfaces other than lo, such as the link's.
    local = matches.Match(lab, arrivals=False).start()
    measure(lab, local, screen, LOCAL, delays, seconds, on_loopback(lab.build), results)
    local.client.kill()
    local.server.kill()
    link = hosts.Link(lab)
    pair = hosts.LinkMatch(link)
    pair.start_server()
    pair.start_client()
    if not pair.wait_talking():
        raise RuntimeError("the two copies in network play did not start talking")
    measure(lab, pair, screen, NETWORK, delays, seconds, link.impair, results)
    return results


def row(label, window, delay, f):
    overshoot = ("%.1f (%.1f)" % (max(f.overshoots), statistics.median(f.overshoots))
                 if f.overshoots else "–")
    return ("| %s | %s | %d ms | %.1f | %.1f | %+.1f | %.0f%% (%.0f%%) | %.0f (%.0f) | %s | %.1f "
            "| %d / %d / %d | %.0f |"
            % (window, label, delay, f.distance, f.distance90, f.behind, 100 * f.double_steps,
               100 * f.double_steps_steady, f.largest, f.largest99, overshoot, f.drawings_per_s, f.steady,
               f.moves, len(f.overshoots), f.speed))


HEADER = ("| window | placement | one-way delay | distance: median (px) | 90th percentile (px) "
          "| behind: median (px) | double steps: all moves (at constant speed) "
          "| largest move (99th percentile), px "
          "| overshoot at turns: largest (median), px | new drawings a second "
          "| looks at constant speed / moves / turns | walking speed (px/s) |\n"
          "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")


def stretch(walk):
    """(start, end) of a stretch of the walk around two turns, the one where the looks and
    the positions sent came most regularly (the machine is shared: a copy or this tool may
    have been held up for a moment elsewhere)."""
    turns = [t for t, _, _ in follow.Truth(walk.reports).turns() if t - walk.started >= 0.6]

    def longest_gap(times, span):
        inside = [t for t in times if span[0] <= t <= span[1]]
        return max(b - a for a, b in zip(inside, inside[1:]))

    def irregularity(span):
        """The longest gaps between looks and between sends, in their usual intervals."""
        return max(longest_gap([k.time for k in walk.looks], span) / follow.EVERY,
                   longest_gap([r.time for r in walk.reports], span) / SEND_INTERVAL)

    spans = [(a - 0.4, b + 0.5) for a, b in zip(turns, turns[1:])
             if b + 0.5 <= walk.looks[-1].time]
    return min(spans, key=irregularity)


def plot(results, path):
    """Drawn against true position over a walk with two turns, in the client's window at the
    longest delay, one panel per placement."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    delay = max(r[2] for r in results)
    chosen = [(label, walk) for label, window, d, _, walk in results
              if d == delay and window == "client"]
    fig, axes = plt.subplots(len(chosen), 1, figsize=(7, 2.4 * len(chosen)), sharex=True,
                             squeeze=False)
    for ax, (label, walk) in zip(axes[:, 0], chosen):
        t0, t1 = stretch(walk)
        sent = [(r.time - t0, r.x) for r in walk.reports if t0 <= r.time <= t1]
        drawn = [(look.time - t0, walk.drawn(look)) for look in walk.looks
                 if t0 <= look.time <= t1 and look.left is not None]
        ax.plot(*zip(*sent), color="0.6", linewidth=2.5, label="where its copy has it")
        ax.plot(*zip(*drawn), ".", color="tab:blue", markersize=2.5,
                label="where the window draws it")
        ax.set_title("%s, %d ms each way" % (label, delay), fontsize=10)
        ax.set_ylabel("x (px)")
        ax.grid(alpha=0.3)
    axes[-1, 0].set_xlabel("time (s)")
    fig.suptitle("The server's soldier in the client's window", fontsize=11)
    fig.legend(*axes[0, 0].get_legend_handles_labels(), loc="lower center", ncol=2,
               fontsize=8, markerscale=3)
    fig.tight_layout(rect=(0, 0.05, 1, 1))
    fig.savefig(path, dpi=100)
    plt.close(fig)


def dump(results, path):
    out = []
    for label, window, delay, f, walk in results:
        out.append({"placement": label, "window": window, "delay_ms": delay,
                    "offset": walk.offset, "started": walk.started,
                    "figures": {k: getattr(f, k) for k in f.__dataclass_fields__},
                    "looks": [(k.time, k.left, k.right) for k in walk.looks],
                    "sent": [(r.time, r.x, r.y) for r in walk.reports]})
    with open(path, "w") as fh:
        json.dump(out, fh)


def add_arguments(parser):
    parser.add_argument("--delays", default="0,25,50",
                        help="one-way delays, ms, comma-separated")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="walking time for each window, delay and placement")
    parser.add_argument("--plot", help="PNG to draw the walk with two turns into")
    parser.add_argument("--json", help="file for the looks and positions of every walk")


def main(lab):
    args = lab.args
    delays = [int(d) for d in args.delays.split(",")]
    if not all(0 <= d <= 500 for d in delays) or not 3 <= args.seconds <= 120:
        print("other_soldier: delays 0..500 ms, seconds 3..120", file=sys.stderr)
        return 2
    started = time.monotonic()
    load = os.getloadavg()
    try:
        results = run(lab, delays, args.seconds)
    except (RuntimeError, AssertionError) as e:
        shot = lab.screenshot("other_soldier-failed")
        print("other_soldier: %s (the screen: %s)" % (e, shot), file=sys.stderr)
        return 1
    print("command: python3 " + " ".join(shlex.quote(a) for a in sys.orig_argv[1:]))
    print("%s; load average %.1f at the start, %.1f at the end; %.0f s"
          % (time.strftime("%Y-%m-%d %H:%M"), load[0], os.getloadavg()[0],
             time.monotonic() - started))
    print(HEADER)
    for label, window, delay, f, _ in sorted(results, key=lambda r: (r[1], r[2])):
        print(row(label, window, delay, f))
    if args.plot:
        plot(results, args.plot)
        print("plot: %s" % args.plot)
    if args.json:
        dump(results, args.json)
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0], needs=[impair.DELAYQ])
