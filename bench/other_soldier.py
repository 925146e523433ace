"""Where each window draws the other soldier while that soldier walks at a constant speed,
against where the soldier's own copy has it at the same moment: in the client's window (which
places the server's soldier by prediction) and in the server's (which places the client's
soldier where its datagrams put it), at several one-way delays on the link between two hosts.

Two real copies on two hosts (gravelab.hosts: the server in the sandbox's namespace, the client
in a second one joining it over a veth link; one Xvfb). One soldier at a time walks to and fro
along a row, 5 px a frame, the pointer held on that row at the right edge of its window so that
it keeps facing right (one shape, whatever its place). Meanwhile the other window is read from
the X server about 45 times a second (XGetImage, whose moment is known within a millisecond),
and the soldier is found in it as the columns that differ from the same rows without it; that
place is compared with where the walking copy has its soldier at that moment: the position in
the datagrams it sends, which the link shows as they leave, interpolated between two sends.
The centre of what is drawn lies a fixed distance from the sprite's position; that distance is
measured with the soldier standing, when every window shows it exactly where it is.

A look counts when the soldier has been walking the same way for at least 0.3 s before its
moment and 0.1 s after it (so that the turns at the ends of the row do not count). Each row of
the table gives the distance in pixels (how far behind or ahead along the walk; + is behind), and
the age of the drawn position: how long before the look the walking copy sent the position
that the window shows (the sent position nearest to the drawn one). For the client it also
replays the prediction on the server's datagrams of the walk, with the clock estimate of each
reply: the lead it gives (a sample's stamp less the estimate) and how far that moves the
soldier from the newest position received.

Usage, from the project root, after scripts/build.sh build:
    /usr/bin/python3 -m bench.other_soldier [--delays 0,25,50] [--seconds 10]
Figures only; exits 0 whatever they are (1 when the match could not be played).
"""

import os
import shlex
import statistics
import sys
import time

from gravelab import hosts, impair, sandbox, sight, wire
from gravelab.constants import PARK, SPEED, WINDOW_SIZE

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LEFT, RIGHT = 60, 440            # the walk's turning points, window pixels
HALF_BAND = 30                   # rows of the band above and below the soldier's row
BEFORE, AFTER = 0.3, 0.1         # s of walking the same way before and after a look
EVERY = 0.02                     # s between two looks (a busy loop would slow the copies)
POINTER_X = WINDOW_SIZE - 5      # the pointer's column while a soldier walks


def report_x_at(reports, t):
    """Where the copy had its soldier at t: between the two reports around t, linearly."""
    for a, b in zip(reports, reports[1:]):
        if a.time <= t <= b.time:
            if b.time == a.time:
                return b.x
            return a.x + (b.x - a.x) * (t - a.time) / (b.time - a.time)
    return None


def heading_at(reports, t0, t1):
    """+1 or -1 when the soldier walked one way only between t0 and t1 (and moved), else 0."""
    inside = [r.x for r in reports if t0 <= r.time <= t1]
    steps = [b - a for a, b in zip(inside, inside[1:])]
    if len(steps) < 4:
        return 0
    if all(s > 0 for s in steps):
        return 1
    if all(s < 0 for s in steps):
        return -1
    return 0


class Watch:
    """One window's band, following the other copy's soldier along a row."""

    def __init__(self, screen, window, top, reference):
        self.band = sight.Band(screen, window, top, 2 * HALF_BAND, reference)

    def centre(self):
        """(moment, spread, centre column of what is drawn) or None."""
        grab, extent = self.band.look()
        if grab is None or extent is None:
            return None
        left, right, rows = extent
        # A soldier facing right is about 50 px across and 40 px high.
        if not (30 <= right - left <= 70 and rows >= 25):
            return None
        return grab.time, grab.spread, (left + right) / 2.0


def place(lab, game, feed, row, key):
    """Walks a soldier along its column to about row (with key held); returns its row."""
    lab.pointer(*PARK)
    game.pointer(POINTER_X, row)
    lab.keydown(key)
    try:
        feed.wait(lambda r: abs(r.y - row) <= SPEED, timeout=5)
    finally:
        lab.keyup(key)
    time.sleep(0.2)
    y = feed.fresh().y
    game.pointer(POINTER_X, int(y))
    return int(y)


def follow(lab, game, feed, watch, seconds):
    """Walks the soldier of game to and fro for `seconds` while watch looks at the other
    window; returns (offset, looks, reports): the drawn centre's distance from a standing
    soldier's position, [(moment, spread, centre)], the walking copy's reports."""
    time.sleep(0.5)
    standing = feed.fresh()
    still = [watch.centre() for _ in range(10)]
    still = [c for c in still if c is not None]
    if len(still) < 5:
        raise RuntimeError("the other window does not show the standing soldier in its band")
    offset = statistics.median(c[2] for c in still) - standing.x
    index = feed.mark()
    looks = []
    heading = "d" if standing.x < (LEFT + RIGHT) / 2 else "a"
    lab.keydown(heading)
    end = time.monotonic() + seconds
    started = time.monotonic()
    try:
        while time.monotonic() < end:
            time.sleep(max(0.0, started + EVERY - time.monotonic()) if looks else 0.0)
            started = time.monotonic()
            seen = watch.centre()
            if seen is not None:
                looks.append(seen)
            latest = feed.source.latest(feed.accept)
            if latest is not None:
                x = feed.decode(latest).x
                if (heading == "d" and x >= RIGHT) or (heading == "a" and x <= LEFT):
                    lab.keyup(heading)
                    heading = "a" if heading == "d" else "d"
                    lab.keydown(heading)
    finally:
        lab.keyup("a", "d")
    return offset, looks, feed.since(index)


def figures(offset, looks, reports):
    """Per counted look: (distance behind, px; age of the drawn position, s)."""
    out = []
    for t, _, centre in looks:
        heading = heading_at(reports, t - BEFORE, t + AFTER)
        truth = report_x_at(reports, t)
        if heading == 0 or truth is None:
            continue
        drawn = centre - offset
        sent = [r for r in reports if t - BEFORE <= r.time <= t]
        nearest = min(sent, key=lambda r: abs(r.x - drawn)) if sent else None
        age = t - nearest.time if nearest is not None else float("nan")
        out.append(((truth - drawn) * heading, age))
    return out


def prediction_shift(log, match, t0, t1, delay_ms):
    """Replays the client's prediction on the server's datagrams that crossed between t0 and
    t1: [(lead in ms, how far the prediction moves the soldier from the newest position, px)].

    The client's estimate of the server's clock, made at a reply, is the reply's server time
    plus one and a half times the request's round trip on the client's clock (half the age
    of the request, plus the offset, plus the client's clock). The round trip is taken from
    the link (the request crossing it, the reply crossing it) plus the delay on the client's
    side and half a frame before the client reads the reply: a few milliseconds off at most,
    which moves the figures below by a few thousandths of a pixel."""
    asked = {}
    estimate = None
    previous = None
    out = []
    for p in log:
        if match.is_client_send(p):
            c = wire.decode_client(p.data, lenient=True)
            if c is not None and c.request is not None:
                asked.setdefault(c.request, p.time)
            continue
        if not match.is_server_send(p):
            continue
        d = wire.decode_server(p.data, lenient=True)
        if d is None:
            continue
        if d.reply is not None:
            if d.reply[0] in asked:
                round_trip = (p.time - asked[d.reply[0]]) * 1000 + delay_ms + 8
                estimate = d.reply[1] + int(round_trip / 2) + round_trip
            continue          # the client reads nothing else of a datagram with a reply
        if previous is not None and estimate is not None and t0 <= p.time <= t1 \
                and d.stamp != previous.stamp:
            velocity = (d.x - previous.x) / (d.stamp - previous.stamp) * 0.001
            lead = d.stamp - estimate
            out.append((lead, lead * velocity))
        previous = d
    return out


def speed(reports):
    """Pixels a second of the walking soldier, over its straight stretches."""
    moved = elapsed = 0.0
    for a, b in zip(reports, reports[1:]):
        if abs(b.x - a.x) > 0 and b.time > a.time:
            moved += abs(b.x - a.x)
            elapsed += b.time - a.time
    return moved / elapsed if elapsed else float("nan")


def summary(label, delay, rows, reports, spreads, shifts):
    behind = sorted(r[0] for r in rows)
    ages = sorted(r[1] for r in rows)
    far = sorted(abs(b) for b in behind)
    q = lambda v, p: v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]  # noqa: E731
    if shifts:
        leads = sorted(lead for lead, _ in shifts)
        moved = sorted(abs(shift) for _, shift in shifts)
        prediction = "%.0f – %.0f ms: %.2f px (at most %.2f px)" % (
            leads[0], leads[-1], statistics.median(moved), moved[-1])
    else:
        prediction = "none"
    return ("| %s | %d ms | %d | %.1f | %.1f | %.1f | %.1f – %.1f | %.0f (%.0f) | %s | %.0f px/s "
            "| %.1f ms |"
            % (label, delay, len(rows), statistics.median(far), q(far, 0.9),
               statistics.median(behind), behind[0], behind[-1],
               1000 * statistics.median(ages), 1000 * q(ages, 0.9), prediction,
               speed(reports), 1000 * statistics.median(spreads)))


def run(sb, delays, seconds):
    link = hosts.Link(sb)
    match = hosts.LinkMatch(link)
    screen = sight.Screen()
    sb.pointer(*PARK)
    match.start_server()
    match.start_client()
    if not match.wait_talking():
        raise RuntimeError("the two copies did not start talking")
    time.sleep(0.5)
    # Both soldiers stand at the centre: the bands above and below them are bare.
    top_s, top_c = 95, 325
    ref_in_client = screen.grab(match.client.wid, (0, top_s, WINDOW_SIZE, 120))
    ref_in_server = screen.grab(match.server.wid, (0, top_c, WINDOW_SIZE, 150))
    row_s = place(sb, match.server, match.server_feed, 150, "w")
    row_c = place(sb, match.client, match.client_feed, 400, "s")

    def watch(window, reference, top, row):
        cut = (row - HALF_BAND - top) * WINDOW_SIZE * 3
        band = sight.Grab(reference.time, reference.spread,
                          (0, row - HALF_BAND, WINDOW_SIZE, 2 * HALF_BAND),
                          reference.rgb[cut:cut + 2 * HALF_BAND * WINDOW_SIZE * 3])
        return Watch(screen, window, row - HALF_BAND, band)

    in_client = watch(match.client.wid, ref_in_client, top_s, row_s)
    in_server = watch(match.server.wid, ref_in_server, top_c, row_c)
    lines = []
    for delay in delays:
        impairment = link.impair(delay) if delay else None
        try:
            # A clock reply under this delay before the client's figure counts.
            time.sleep(3.5)
            for label, game, feed, w in (
                    ("client (prediction)", match.server, match.server_feed, in_client),
                    ("server (direct)", match.client, match.client_feed, in_server)):
                sb.pointer(*PARK)
                game.pointer(POINTER_X, row_s if game is match.server else row_c)
                index = link.sent.mark()
                offset, looks, reports = follow(sb, game, feed, w, seconds)
                sb.pointer(*PARK)
                rows = figures(offset, looks, reports)
                if len(rows) < 20:
                    raise RuntimeError("only %d looks counted for the %s at %d ms"
                                       % (len(rows), label, delay))
                shifts = []
                if game is match.server:
                    # From the reply before the walk on: the estimate the client started with.
                    log = link.sent.since(max(0, index - 400))
                    shifts = prediction_shift(log, match, reports[0].time, reports[-1].time,
                                              delay)
                line = summary(label, delay, rows, reports, [s for _, s, _ in looks], shifts)
                print(line + "  (offset %.1f px)" % offset, file=sys.stderr, flush=True)
                lines.append(line)
        finally:
            if impairment is not None:
                impairment.remove()
    return lines


def add_arguments(parser):
    parser.add_argument("--delays", default="0,25,50",
                        help="one-way delays on the link, ms, comma-separated")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="walking time for each window and delay")


def main(sb):
    args = sb.args
    delays = [int(d) for d in args.delays.split(",")]
    if not all(0 <= d <= 500 for d in delays) or not 2 <= args.seconds <= 120:
        print("other_soldier: delays 0..500 ms, seconds 2..120", file=sys.stderr)
        return 2
    try:
        lines = run(sb, delays, args.seconds)
    except RuntimeError as e:
        print("other_soldier: %s" % e, file=sys.stderr)
        return 1
    print("command: python3 " + " ".join(shlex.quote(a) for a in sys.orig_argv[1:]))
    print("| window | one-way delay | looks | distance: median (px) | 90th percentile (px) "
          "| behind: median (px) | behind: range (px) | age of the drawn position: median "
          "(90th percentile), ms | prediction: lead, min – max, and shift: median (max) "
          "| walking speed "
          "| XGetImage took (median) |")
    print("|---|---:|---:|---:|---:|---:|---|---:|---|---:|---:|")
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0], needs=[impair.DELAYQ])
