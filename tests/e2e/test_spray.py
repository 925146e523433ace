"""A match of two real copies while a rogue sender sprays both their ports.

    test_spray.py --seconds 30 --rate 1000 [--build DIR] [--source DIR]

The server starts first, then the client; both soldiers walk and fire. For the given time,
gravelab.spray sends malformed and hostile datagrams (random bytes, cut datagrams, huge bullet
counts, NaN and infinities, odd sections, bit flips of datagrams captured from this match) at
`rate` a second to port 4444 and as many to the client's port, learnt from the loopback. Each
copy reads past what it turns away in the same frame, so the spray does not crowd the other
copy out. Checked during the spray: each copy's datagrams reach the other at least once a
second, the server sends to its client alone, every clock request is answered within 0.3 s,
and near the end of the spray, with the spray still going, the server's soldier steps to a new
place and the client (which takes datagrams from the server's port only) hits it there within
1 s, so its picture of the server is live. Checked throughout: both copies stay up and nothing
they send is malformed or carries a non-finite number. After the spray the match carries on.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

from gravelab import drills, match as matches, sandbox, wire
from gravelab.constants import GAME_PORT, PARK
from gravelab.suite import Suite, check
from gravelab.traffic import longest_gap

RECOVERY = 5.0         # s: at most this long for both copies to hear each other after it
AFTER = 4.0            # s of play watched once both copies hear each other again
MAX_ARRIVAL_GAP = 1.0
ANSWER_WITHIN = 0.3    # s from a clock request to its reply, spray or not
SETTLE = 1.0           # s after the sprayers start before the checks of the spray count
LAST = 12.0            # s of spray left for the client's shots at the server's soldier
LIVE_HIT_WITHIN = 1.0  # s: a client that hears the server hits it after a step within this
STAND = 4.0            # s the server's soldier stands before the step (longer than a stale
                       # picture of it, which would show it standing there still)


def add_arguments(parser):
    sandbox.seconds_option(parser, 30, "length of the spray")
    parser.add_argument("--rate", type=float, default=1000.0,
                        help="datagrams a second to each of the two ports")


def start_sprayer(lab, port, rate, seconds, seed, samples):
    return lab.spawn(
        [sys.executable, "-m", "gravelab.spray", "--port", str(port), "--rate", str(rate),
         "--seconds", str(seconds), "--seed", str(seed), "--samples", samples],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def shoot_where_server_reports(lab, match):
    """The client fires at where the server reports its soldier until its count of that
    soldier's health falls. The client takes nothing but the server's datagrams, so no rogue
    can have marked its soldier dead, and it places the server's soldier from the server's
    datagrams: a hit there shows that its view of the server is live."""
    lab.pointer(*PARK)
    server_now = match.server_feed.fresh()
    before = match.client_feed.fresh()
    target = (int(server_now.x), int(server_now.y))
    reports = drills.fire(lab, match.client, match.client_feed, target, match.client.park,
                          until=lambda r: r.enemy_health < before.enemy_health, timeout=6)
    check(any(r.bullets for r in reports), "the client did not fire")
    after = drills.check_health_steps(reports, start=before.enemy_health)
    check(after < before.enemy_health, "the client's bullets at %s, where the server "
          "reports its soldier, left the enemy's health at %d" % (target, after))
    return reports


def shoot_after_step(lab, match):
    """The server's soldier stands for a while, then steps about 100 px along its row, and at
    once the client fires at where the server reports it: a hit within LIVE_HIT_WITHIN shows
    that the client's picture of the server is that recent (the shots take a few frames to fly
    there; before the step, the soldier stood where the shots miss)."""
    lab.pointer(*PARK)
    stood_from = time.monotonic()
    drills.wait_no_bullets(match.client_feed)
    time.sleep(max(0.0, stood_from + STAND - time.monotonic()))
    before = match.server_feed.fresh()
    key = "d" if before.x < 250 else "a"
    lab.keydown(key)
    match.server.pointer(int(before.x), 5)
    time.sleep(0.35)
    lab.pointer(*PARK)
    lab.keyup(key)
    stepped = match.server_feed.fresh()
    check(abs(stepped.x - before.x) >= 60, "the server's soldier went from %s to %s"
          % ((before.x, before.y), (stepped.x, stepped.y)))
    start = match.client_feed.fresh()
    target = (int(stepped.x), int(stepped.y))
    t0 = time.monotonic()
    reports = drills.fire(lab, match.client, match.client_feed, target, match.client.park,
                          until=lambda r: r.enemy_health < start.enemy_health,
                          timeout=LIVE_HIT_WITHIN)
    hit = [r for r in reports if r.enemy_health < start.enemy_health]
    check(hit, "the client's shots at %s, where the server's soldier stepped, did not hit it "
          "within %.0f s" % (target, LIVE_HIT_WITHIN))
    print("         hit %.2f s after the client began to fire" % (hit[0].time - t0))


def main(lab):
    args = lab.args
    suite = Suite("spray", lab)
    match = matches.Match(lab)
    with suite.case("the two copies start and talk, the client's clock synchronised"):
        match.start()
        driver = matches.Driver(lab, match)
        driver.spread()
        driver.play(max(0.0, match.client_window_at + 6.0 - time.monotonic()))
        synced = matches.replies(p for p in match.arrived.since(0) if match.is_server_send(p))
        check(synced, "no clock reply reached the client 6 s after its window appeared")
    if suite.failed:
        return suite.finish()

    ports = (GAME_PORT, match.client_port)
    with tempfile.TemporaryDirectory(prefix="gravelock-spray-") as workdir:
        # Real datagrams of this match, for the sprayer to flip bits in.
        own = [p for p in match.sent.since(0)
               if match.is_client_send(p) or match.is_server_send(p)]
        samples = os.path.join(workdir, "samples.txt")
        with open(samples, "w") as f:
            f.write("".join(p.data.hex() + "\n" for p in own[-200:]))
        sprayers = [start_sprayer(lab, port, args.rate, args.seconds, seed, samples)
                    for seed, port in enumerate(ports, 1)]
        try:
            t_spray = time.monotonic() + SETTLE
            driver.play(max(SETTLE + 2.0, args.seconds - LAST),
                        every=lambda: any(s.poll() is None for s in sprayers))
            t_played = time.monotonic()
            with suite.case("during the spray the client hits the server's soldier within "
                            "%.0f s of its step to a new place" % LIVE_HIT_WITHIN):
                shoot_after_step(lab, match)
                check(all(s.poll() is None for s in sprayers),
                      "the spray ended before the shots did: nothing was checked under it")
            stats = []
            for sprayer in sprayers:
                out, err = sprayer.communicate(timeout=args.seconds + 30)
                stats.append(json.loads(out) if sprayer.returncode == 0 else {"error": err})
        finally:
            for sprayer in sprayers:
                if sprayer.poll() is None:
                    sprayer.kill()
                    sprayer.wait()
    t_quiet = time.monotonic()

    with suite.case("the spray went out"):
        for port, s in zip(ports, stats):
            check("error" not in s, "the sprayer failed: %s" % s.get("error"))
            print("         to port %d: %d datagrams in %.1f s (%d send errors), %d answers to "
                  "the sprayer" % (port, s["sent"], s["seconds"], s["send_errors"],
                                   s["replies"]))
            check(s["sent"] >= 0.5 * args.rate * args.seconds,
                  "only %d datagrams sprayed at port %d" % (s["sent"], port))

    with suite.case("both copies stay up through the spray"):
        match.check_running()

    with suite.case("during the spray each copy hears the other at least once a second and "
                    "the server sends to its client alone"):
        arrived = match.arrived.between(t_spray, t_played)
        sent = match.sent.between(t_spray, t_played)
        for label, accept in (("client -> server", match.is_client_send),
                              ("server -> client", match.is_server_send)):
            gap = longest_gap([p.time for p in arrived if accept(p)], t_spray, t_played)
            print("         %s: longest gap %.0f ms in %.1f s of spray"
                  % (label, gap * 1000, t_played - t_spray))
            check(gap <= MAX_ARRIVAL_GAP, "%s: %.2f s without an arrival" % (label, gap))
        strays = [p for p in sent if p.src_port == GAME_PORT and p.dst_port != match.client_port]
        check(not strays, "the server sent %d datagrams to port(s) %s during the spray"
              % (len(strays), sorted({p.dst_port for p in strays})))

    with suite.case("during the spray every clock request is answered within %.1f s"
                    % ANSWER_WITHIN):
        everything = match.sent.since(0)
        requests = [(t, ms) for t, ms in matches.requests_sent(
            p for p in everything if match.is_client_send(p)) if t_spray <= t <= t_played]
        answers = matches.replies(p for p in everything if match.is_server_send(p))
        check(len(requests) >= 2, "only %d requests during the spray" % len(requests))
        late = matches.unanswered(requests, answers, within=ANSWER_WITHIN)
        print("         %d requests during the spray, %d answered within %.1f s"
              % (len(requests), len(requests) - len(late), ANSWER_WITHIN))
        check(not late, "%d of %d requests not answered within %.1f s: %s"
              % (len(late), len(requests), ANSWER_WITHIN, [ms for _, ms in late]))

    def hearing_again():
        """False once, over the last second, datagrams arrived both ways and the server sent
        only to the client (the falsy result ends the driver's play)."""
        now = time.monotonic()
        if now - t_quiet < 1.0:
            return True
        recent = match.sent.between(now - 1.0, now)
        strays = any(p.src_port == GAME_PORT and p.dst_port != match.client_port
                     for p in recent)
        recent = match.arrived.between(now - 1.0, now)
        return strays or not (any(match.is_client_send(p) for p in recent)
                              and any(match.is_server_send(p) for p in recent))

    with suite.case("after the spray both copies hear each other again"):
        driver.play(RECOVERY, every=hearing_again)
        t_back = time.monotonic()
        check(not hearing_again(), "%.0f s after the spray, the copies still do not hear each "
              "other" % RECOVERY)
        print("         both ways again %.1f s after the spray" % (t_back - t_quiet))

    with suite.case("the match carries on: datagrams both ways, soldiers moving"):
        t0 = time.monotonic()
        driver.play(AFTER)
        t1 = time.monotonic()
        arrived = match.arrived.between(t0, t1)
        sent = match.sent.between(t0, t1)
        for label, accept, decode in (("client -> server", match.is_client_send,
                                       wire.decode_client),
                                      ("server -> client", match.is_server_send,
                                       wire.decode_server)):
            gap = longest_gap([p.time for p in arrived if accept(p)], t0, t1)
            check(gap <= MAX_ARRIVAL_GAP, "%s: %.2f s without an arrival" % (label, gap))
            reports = [decode(p.data) for p in sent if accept(p)]
            places = {(r.x, r.y) for r in reports}
            check(len(places) >= 3, "%s: the soldier stands at %s" % (label, places))
            print("         %s: %d datagrams, %d with bullets, enemy health %s"
                  % (label, len(reports), sum(1 for r in reports if r.bullets),
                     sorted({r.enemy_health for r in reports})))
        strays = [p for p in sent if p.src_port == GAME_PORT
                  and p.dst_port != match.client_port]
        check(not strays, "the server still sends %d datagrams to port(s) %s"
              % (len(strays), sorted({p.dst_port for p in strays})))

    with suite.case("after the spray the client still hits the server's soldier where the "
                    "server reports it"):
        shoot_where_server_reports(lab, match)

    with suite.case("nothing either copy sent is malformed or non-finite"):
        everything = match.sent.since(0)
        client = [p for p in everything if p.src_port == match.client_port]
        server = [p for p in everything if p.src_port == GAME_PORT]
        print("         %d datagrams from the client, %d from the server (%d of them to the "
              "sprayer's ports)" % (len(client), len(server),
                                    sum(p.dst_port != match.client_port for p in server)))
        match.check_sent(everything)
        lab.screenshot("spray-after")

    match.close_cases(suite)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
