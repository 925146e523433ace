"""A match of two real copies under a named network condition (impair.py).

    test_impaired.py --condition bad --seconds 20 [--build DIR] [--source DIR]

The server starts first, then the client; windows side by side. The two soldiers walk apart,
then both walk and fire (one window at a time, the pointer moving between them) for the given
time while the condition is in force on port 4444: loss, duplicates, delay and jitter. Checked:
both copies keep running; every position and rotation either sends is finite; each copy hears
the other at least once a second (arrivals, after the loss and delay); the client's clock
requests keep being answered; both end with status 0 when their windows are closed.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gamelab  # noqa: E402
import impair  # noqa: E402
import matchlab  # noqa: E402
from gamelab import check  # noqa: E402

MAX_ARRIVAL_GAP = 1.0      # s: each copy's view of the other is at most this old
REQUEST_GAP = 15.0         # s: the client asks for the server's clock at least this often
# How long a stretch without a clock reply may last depends on the loss of the condition: see
# matchlab.quiet_allowance (clean and wifi: 17 s; bad: 20 s for a reply sent, 26 s for one
# delivered).


def add_arguments(parser):
    parser.add_argument("--condition", choices=sorted(impair.CONDITIONS), default="bad")
    matchlab.seconds_option(parser, 20, "length of the match under the condition")


def main(lab, args):
    name = args.condition
    suite = gamelab.Suite("impaired-" + name, lab)
    match = matchlab.Match(lab)
    with suite.case("the two copies start and talk"):
        match.start()
    if suite.failed:
        return suite.finish()

    driver = matchlab.Driver(lab, match)
    with suite.case("the soldiers walk to their places"):
        driver.spread()

    clocks = matchlab.ClockExchanges(match, name)
    with impair.apply(name, lab.build) as impairment:
        t0 = time.monotonic()
        end = t0 + args.seconds
        clocks.start(end)
        try:
            driver.play(end - time.monotonic())
        finally:
            clocks.stop()
        t1 = time.monotonic()
        lab.screenshot("impaired-%s" % name)
    print("         impairment: %s" % impairment.delayq_summary)

    sent = [p for p in match.sent.since(0) if t0 <= p.time <= t1]
    arrived = [p for p in match.arrived.since(0) if t0 <= p.time <= t1]
    client_sent = [p for p in sent if match.is_client_send(p)]
    server_sent = [p for p in sent if match.is_server_send(p)]
    at_server = [p for p in arrived if match.is_client_send(p)]
    at_client = [p for p in arrived if match.is_server_send(p)]

    with suite.case("both copies keep running"):
        for role, game in match.games():
            check(game.running(), "the %s exited with status %s during the match;\n%s"
                  % (role, game.proc.returncode, game.describe()))

    with suite.case("both soldiers walked and fired"):
        for role, packets, decode in (("server", server_sent, gamelab.decode_server),
                                      ("client", client_sent, gamelab.decode_client)):
            reports = [decode(p.data) for p in packets]
            xs = [r.x for r in reports]
            check(xs and max(xs) - min(xs) >= 100,
                  "the %s's soldier walked %s px across" % (role, xs and max(xs) - min(xs)))
            firing = sum(1 for r in reports if r.bullets)
            check(firing >= len(reports) // 5,
                  "only %d of the %s's %d datagrams carry bullets"
                  % (firing, role, len(reports)))

    with suite.case("every position and rotation sent is finite"):
        everything = match.sent.since(0)
        problems = (matchlab.finite_problems([p for p in everything if match.is_client_send(p)],
                                             gamelab.decode_client)
                    + matchlab.finite_problems([p for p in everything
                                                if match.is_server_send(p)],
                                               gamelab.decode_server))
        check(not problems, "\n".join(problems))

    with suite.case("each copy hears the other at least once a second"):
        for label, packets, arrivals in (("client -> server", client_sent, at_server),
                                         ("server -> client", server_sent, at_client)):
            gap = matchlab.longest_gap([p.time for p in arrivals], t0, t1)
            print("         %s: %d sent, %d arrived (%d distinct), %.1f a second, longest "
                  "gap %.0f ms" % (label, len(packets), len(arrivals),
                                   len(matchlab.unique(arrivals)),
                                   len(arrivals) / (t1 - t0), gap * 1000))
            check(gap <= MAX_ARRIVAL_GAP, "%s: %.2f s without an arrival" % (label, gap))

    with suite.case("the client's clock requests keep being answered"):
        check(not clocks.errors, "; ".join(clocks.errors))
        requests = matchlab.requests_sent(client_sent)
        answered = matchlab.replies(server_sent)
        delivered = matchlab.replies(at_client)
        attempts = clocks.attempts
        print("         %d requests sent, %d replies sent, %d replies delivered; of %d "
              "exchanges made to go through: %d requests delivered, %d answered, %d replies "
              "delivered" % (len(requests), len(answered), len(delivered), len(attempts),
                             sum(a.request_arrived for a in attempts),
                             sum(a.reply_sent for a in attempts),
                             sum(a.reply_arrived for a in attempts)))
        asked = {ms for _, ms in matchlab.requests_sent(
            p for p in match.sent.since(0) if match.is_client_send(p))}
        for _, (client_ms, _) in answered:
            check(client_ms in asked, "a reply echoes %d, which the client never sent"
                  % client_ms)
        for p in server_sent:
            d = gamelab.decode_server(p.data)
            check(d.reply is None or d.reply[1] == d.stamp,
                  "a reply gives the server's time as %d in a datagram stamped %d"
                  % (d.reply[1], d.stamp) if d.reply else "")
        check(requests, "the client sent no clock request in %.0f s" % (t1 - t0))
        gap = matchlab.longest_gap([t for t, _ in requests], t0, t1)
        check(gap <= REQUEST_GAP, "%.1f s without a clock request on the wire" % gap)
        # The server answers what reaches it (only the request's way can spoil that) ...
        allowed = matchlab.quiet_allowance(name, legs=1)
        gap = matchlab.longest_gap([t for t, _ in answered], t0, t1)
        check(gap <= allowed, "%.1f s without a reply from the server (at most %.1f s under "
              "%s)" % (gap, allowed, name))
        # ... and its replies reach the client (both ways can spoil that).
        allowed = matchlab.quiet_allowance(name, legs=2)
        gap = matchlab.longest_gap([t for t, _ in delivered], t0, t1)
        check(gap <= allowed, "%.1f s without a reply reaching the client (at most %.1f s "
              "under %s)" % (gap, allowed, name))

    for role, game in match.games():
        with suite.case("closing the %s's window ends it with status 0" % role):
            problem = matchlab.close_and_exit(game)
            check(problem is None, problem)

    return suite.finish()


if __name__ == "__main__":
    matchlab.run(main, add_arguments, __doc__.split("\n")[0])
