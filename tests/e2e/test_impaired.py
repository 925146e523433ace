"""A match of two real copies under a named network condition (gravelab.impair).

    test_impaired.py --condition bad --seconds 20 [--build DIR] [--source DIR]

The server starts first, then the client; windows side by side. The two soldiers walk apart,
then both walk and fire (one window at a time, the pointer moving between them) for the given
time while the condition is in force on port 4444: loss, duplicates, delay and jitter. Checked:
both copies keep running; every position and rotation either sends is finite; each copy hears
the other at least once a second (arrivals, after the loss and delay); the client's clock
requests keep coming every 3 s and every one that reaches the server is answered (only the
network loses any); both end with status 0 when their windows are closed. Nothing is paused.
"""

import time

from gravelab import impair, match as matches, sandbox, wire
from gravelab.constants import REQUEST_PERIOD
from gravelab.suite import Suite, check
from gravelab.traffic import longest_gap, unique

MAX_ARRIVAL_GAP = 1.0      # s: each copy's view of the other is at most this old


def add_arguments(parser):
    parser.add_argument("--condition", choices=sorted(impair.CONDITIONS), default="bad")
    sandbox.seconds_option(parser, 20, "length of the match under the condition")


def main(lab):
    args = lab.args
    name = args.condition
    suite = Suite("impaired-" + name, lab)
    match = matches.Match(lab)
    with suite.case("the two copies start and talk"):
        match.start()
    if suite.failed:
        return suite.finish()

    driver = matches.Driver(lab, match)
    with suite.case("the soldiers walk to their places"):
        driver.spread()

    cond = impair.CONDITIONS[name]
    settle = (cond.delay_ms + cond.jitter_ms) / 1000.0 + 0.2   # a datagram's longest way
    with impair.apply(name, lab.build) as impairment:
        t0 = time.monotonic()
        driver.play(args.seconds)
        t1 = time.monotonic()
        time.sleep(settle)
        lab.screenshot("impaired-%s" % name)
    print("         impairment: %s" % impairment.delayq_summary)

    # The observer sees a copy the impairment makes as a datagram of its own; what the copies
    # sent is the datagrams without those.
    sent = unique(p for p in match.sent.since(0) if t0 <= p.time <= t1)
    arrived = [p for p in match.arrived.since(0) if t0 <= p.time <= t1]
    client_sent = [p for p in sent if match.is_client_send(p)]
    server_sent = [p for p in sent if match.is_server_send(p)]
    at_server = [p for p in arrived if match.is_client_send(p)]
    at_client = [p for p in arrived if match.is_server_send(p)]

    with suite.case("both copies keep running"):
        match.check_running()

    with suite.case("both soldiers walked and fired"):
        for role, packets, decode in (("server", server_sent, wire.decode_server),
                                      ("client", client_sent, wire.decode_client)):
            reports = [decode(p.data) for p in packets]
            xs = [r.x for r in reports]
            check(xs and max(xs) - min(xs) >= 100,
                  "the %s's soldier walked %s px across" % (role, xs and max(xs) - min(xs)))
            firing = sum(1 for r in reports if r.bullets)
            check(firing >= len(reports) // 5,
                  "only %d of the %s's %d datagrams carry bullets"
                  % (firing, role, len(reports)))

    with suite.case("every position and rotation sent is finite"):
        match.check_sent(match.sent.since(0))

    with suite.case("each copy hears the other at least once a second"):
        for label, packets, arrivals in (("client -> server", client_sent, at_server),
                                         ("server -> client", server_sent, at_client)):
            gap = longest_gap([p.time for p in arrivals], t0, t1)
            print("         %s: %d sent, %d arrived (%d distinct), %.1f a second, longest "
                  "gap %.0f ms" % (label, len(packets), len(arrivals),
                                   len(unique(arrivals)),
                                   len(arrivals) / (t1 - t0), gap * 1000))
            check(gap <= MAX_ARRIVAL_GAP, "%s: %.2f s without an arrival" % (label, gap))

    with suite.case("a clock request every 3 s, each that reaches the server answered"):
        everything = match.sent.since(0)
        requests = matches.requests_sent(client_sent)
        check(len(requests) >= (t1 - t0) / REQUEST_PERIOD - 1,
              "%d clock requests in %.0f s" % (len(requests), t1 - t0))
        times = [ms for _, ms in requests]
        for earlier, later in zip(times, times[1:]):
            check(3000 <= later - earlier <= 3200,
                  "requests stamped %d and %d ms: not one 3 s send apart" % (earlier, later))
        asked = {ms for _, ms in matches.requests_sent(
            p for p in everything if match.is_client_send(p))}
        answers = matches.replies(p for p in everything if match.is_server_send(p))
        for _, (client_ms, server_ms), stamp in answers:
            check(client_ms in asked, "a reply echoes %d, which the client never sent"
                  % client_ms)
            check(server_ms == stamp, "a reply gives the server's time as %d in a datagram "
                  "stamped %d" % (server_ms, stamp))
        # The server answers in its next datagram after the request arrived: within the
        # request's way and a frame or two, whatever the network does to the reply afterwards.
        # A copy made by the network is the same request.
        arrived = {ms for _, ms in matches.requests_sent(p for p in match.arrived.since(0)
                                                         if match.is_client_send(p))}
        reached = [(t, ms) for t, ms in requests if ms in arrived]
        missing = matches.unanswered(reached, answers, within=settle + 0.3)
        delivered = matches.replies(at_client)
        print("         %d requests sent, %d reached the server, %d answered, %d replies "
              "reached the client" % (len(times), len(reached), len(reached) - len(missing),
                                      len({r[0] for _, r, _ in delivered})))
        check(reached, "no request reached the server in %.0f s" % (t1 - t0))
        check(not missing, "%d of the %d requests that reached the server went unanswered: %s"
              % (len(missing), len(reached), [ms for _, ms in missing]))

    match.close_cases(suite)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
