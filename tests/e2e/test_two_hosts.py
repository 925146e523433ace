"""Two players on two machines: the server on one host, the client on another that joins it by
address, a third machine on the same link.

    test_two_hosts.py [--build DIR] [--source DIR]                a clean link
    test_two_hosts.py --impaired [--seconds 15]                   50 ms ±10 ms each way, 2% loss

The hosts are two network namespaces joined by a veth pair (gravelab.hosts): the server runs in
the test's own namespace at 10.203.0.1 and is started with --server; the client runs in a second
namespace at 10.203.0.2 with --join 10.203.0.1; 10.203.0.3 is a third machine on the link. One
Xvfb shows both windows. A raw socket on the link sees every datagram once, as it crosses.
Nothing is paused: each check holds on what the copies do by themselves.
"""

import os
import subprocess
import sys
import tempfile
import json
import time

from gravelab import drills, hosts, impair, match as matches, picture, sandbox, sight, wire
from gravelab.constants import (CLIENT_AT, FIRST_REPLY_WITHIN, GAME_PORT, HOST_A,
                                HOST_B, NO_ANSWER_AFTER, PARK, REQUEST_PERIOD, SILENT_CLIENT,
                                THIRD_HOST)
from gravelab.peer import ClientSide
from gravelab.suite import Suite, check, until
from gravelab.traffic import longest_gap, unique

WAITING = ("Waiting for a player: they can join with gravelock --join %s\n"
           "Or open the link gravelock://%s:4444\n")
JOINED = "A player joined from %s:%d\n"
NEW_CLIENT = "A player joined from %s:%d: a new match starts\n"
# HOST_A is a private address, as a computer at home has.
NO_ANSWER = ("No answer from %s:%d yet: is the server started there, and can UDP port %d "
             "reach it? %s is an address inside somebody's home: from another house, join with "
             "the host's line that gives its outside address (Players on the internet can join "
             "with ...)\n")
SEEN_WITHIN = 1.0          # s from both windows up to each showing the other soldier
PLACE_TOLERANCE = 8.0      # px between where a soldier stands and the centre of its picture
SOLDIER_PIXELS = 400       # about half of what a soldier covers
FLOOD_RATE, FLOOD_SECONDS = 1000, 8.0
FLOOD_GAP = 0.5             # s: the longest the server may go without sending to its client
ANSWER_WITHIN = 0.3        # s from a clock request to its reply while the server is flooded
STOP_WITHIN = 2.0          # s from the client's death to the server's last datagram to it
DELAY_MS, JITTER_MS, LOSS_PCT = 50, 10, 2
MAX_ARRIVAL_GAP = 1.0


def add_arguments(parser):
    parser.add_argument("--impaired", action="store_true",
                        help="play under %d ms ±%d ms each way and %d%% loss"
                        % (DELAY_MS, JITTER_MS, LOSS_PCT))
    sandbox.seconds_option(parser, 15, "length of the impaired match")


def grab_soldier(screen, game, where):
    """(game, where, what game's window shows around where (x, y) now)."""
    grab = screen.grab(game.wid, sight.box_around(where))
    check(grab is not None, "the %s's window could not be read" % game.name)
    return game, where, grab


def shows_soldier_at(lab, grabbed, name):
    """Checks that a grab_soldier() shows a soldier centred on its place; saves the window."""
    game, where, grab = grabbed
    found = sight.soldier_in(picture.Backdrop(lab.source, grab.region).drawn(grab.rgb))
    lab.screenshot("two-hosts-%s-%s" % (name, game.name), game.wid)
    check(found is not None and found.pixels >= SOLDIER_PIXELS,
          "%s: the %s's window shows %s pixels of a soldier around %s"
          % (name, game.name, found.pixels if found else 0, where))
    off = ((found.x - where[0]) ** 2 + (found.y - where[1]) ** 2) ** 0.5
    check(off <= PLACE_TOLERANCE, "%s: the %s's window draws the soldier of %s centred %.0f px "
          "from there, at (%.0f, %.0f)" % (name, game.name, where, off, found.x, found.y))


def replies_to(log, match):
    return matches.replies(p for p in log if match.is_server_send(p))


def clean_link(lab, suite, link, match, screen):
    sent = link.sent

    with suite.case("the server says how to join it, and waits"):
        server = match.start_server()
        check(server.wait_output("\n", 10), "nothing on the server's console: %s"
              % server.describe())
        time.sleep(0.3)
        check(server.stdout == WAITING % (HOST_A, HOST_A),
              "the server's console says %r, not %r"
              % (server.stdout, WAITING % (HOST_A, HOST_A)))
        check(not sent.since(0), "the server sent before any client spoke: %s"
              % sent.since(0)[:1])
        # Its soldier walks up while it is alone; the match that starts when a client joins
        # puts it back in its half.
        lab.keydown("w")
        server.pointer(250, 5)
        time.sleep(0.3)
        lab.pointer(*PARK)
        lab.keyup("w")
    if suite.failed:
        return

    with suite.case("within %.0f s of both windows being up, each shows the other soldier "
                    "where it stands" % SEEN_WITHIN):
        client = match.start_client()
        check(match.wait_talking(SEEN_WITHIN), "the copies did not talk within %.0f s of the "
              "client's window: %s" % (SEEN_WITHIN, client.describe()))
        time.sleep(max(0.0, match.client_window_at + SEEN_WITHIN - time.monotonic()))
        s, c = match.server_feed.fresh(), match.client_feed.fresh()
        check((s.x, s.y) == (125, 250) and (c.x, c.y) == (375, 250), "the server's soldier "
              "stands at %s, the client's at %s, not apart in their halves"
              % ((s.x, s.y), (c.x, c.y)))
        grabs = [grab_soldier(screen, client, (s.x, s.y)),
                 grab_soldier(screen, server, (c.x, c.y))]
        print("         both windows read %.2f s after the client's window appeared"
              % (grabs[-1][2].time - match.client_window_at))
        for grabbed in grabs:
            shows_soldier_at(lab, grabbed, "first")
    if suite.failed:
        return

    with suite.case("the server names the address and port of the player that joined"):
        line = JOINED % (HOST_B, match.client_port)
        check(server.wait_output(line, 3), "the server's console says %r, not %r"
              % (server.stdout, line))

    with suite.case("the first clock reply comes within %.0f s of the client's window"
                    % FIRST_REPLY_WITHIN):
        got = match.first_replies()
        check(got, "no reply %.0f s after the client's window" % FIRST_REPLY_WITHIN)
        print("         first reply %.2f s after the client's window"
              % (got[0][0] - match.client_window_at))

    with suite.case("a third address sending well-formed client datagrams gets nothing and "
                    "cannot kill the server's soldier"):
        rogue = link.peer(link.b, THIRD_HOST)
        side = ClientSide(request_every=0.25)
        side.place((250.0, 250.0))
        side.health_for_game = 0            # reports the server's soldier dead
        index = sent.mark()
        rogue.stream(side.build, HOST_A)
        time.sleep(1.5)
        target = drills.aim_point(match.server_feed.fresh())
        reports = drills.fire(lab, server, match.server_feed, target, server.park,
                              seconds=1.0)
        rogue.stop_stream()
        log = sent.since(index)
        came = sum(1 for p in log if p.src == THIRD_HOST)
        check(came >= 60, "only %d of the third address's datagrams crossed the link" % came)
        answers = [p for p in log if p.dst == THIRD_HOST]
        check(not answers and not rogue.since(0), "the server sent %d datagrams to the third "
              "address" % len(answers))
        check(drills.check_bullets(reports, target) >= 2, "the server's soldier stopped firing "
              "after the third address reported it dead")
        check(sum(1 for p in log if match.is_server_send(p)) >= 60,
              "the server stopped sending to its client")

    with suite.case("a flood of %d datagrams a second from the third address: every clock "
                    "request answered within %.1f s, the server's datagrams at their usual "
                    "rate" % (FLOOD_RATE, ANSWER_WITHIN)):
        before = [p for p in sent.between(time.monotonic() - 3.0, time.monotonic())
                  if match.is_server_send(p)]
        usual = len(before) / 3.0
        with tempfile.TemporaryDirectory(prefix="gravelock-flood-") as workdir:
            samples = os.path.join(workdir, "samples.txt")
            own = [p for p in sent.since(0) if match.is_client_send(p)][-100:]
            with open(samples, "w") as f:
                f.write("".join(p.data.hex() + "\n" for p in own))
            index = sent.mark()
            flood = link.spawn_on(link.b, [
                sys.executable, "-m", "gravelab.spray", "--from", THIRD_HOST, "--to", HOST_A,
                "--sources", "1", "--dead-share", "0.5", "--rate", str(FLOOD_RATE),
                "--seconds", str(FLOOD_SECONDS), "--samples", samples],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            out, err = flood.communicate(timeout=FLOOD_SECONDS + 30)
        time.sleep(ANSWER_WITHIN + 0.1)     # a request of the flood's last moment is answered
        check(flood.returncode == 0, "the flood failed: %s" % err)
        stats = json.loads(out)
        log = sent.since(index)
        flooded = [p.time for p in log if p.src == THIRD_HOST]
        check(len(flooded) >= 0.8 * FLOOD_RATE * FLOOD_SECONDS,
              "only %d flood datagrams crossed the link (%s)" % (len(flooded), stats))
        t0, t1 = flooded[0], flooded[-1]
        print("         %d datagrams (%d well-formed client datagrams) in %.1f s, %d answers "
              "to the flood" % (stats["sent"], stats["well_formed"], t1 - t0,
                                stats["replies"]))
        check(stats["replies"] == 0 and not any(p.dst == THIRD_HOST for p in log),
              "the server answered the flood")
        requests = [(t, ms) for t, ms in matches.requests_sent(
            p for p in log if match.is_client_send(p)) if t0 <= t <= t1]
        answers = replies_to(log, match)
        check(len(requests) >= 2, "only %d clock requests during the flood" % len(requests))
        late = matches.unanswered(requests, answers, within=ANSWER_WITHIN)
        waits = [min(at - t for at, r, _ in answers if r[0] == ms and at >= t)
                 for t, ms in requests if (t, ms) not in late]
        print("         %d requests during the flood, answered after %s ms"
              % (len(requests), [round(w * 1000) for w in waits]))
        check(not late, "%d of %d requests not answered within %.1f s: %s"
              % (len(late), len(requests), ANSWER_WITHIN, [ms for _, ms in late]))
        during = [p.time for p in log if match.is_server_send(p) and t0 <= p.time <= t1]
        rate = len(during) / (t1 - t0)
        gap = longest_gap(during, t0, t1)
        print("         the server's datagrams to its client: %.1f a second before, %.1f during "
              "the flood, longest gap %.0f ms" % (usual, rate, gap * 1000))
        # A flood that held the match up would cut the rate to a fraction and leave gaps of
        # seconds; a busy machine alone costs a few datagrams and a gap of a few frames.
        check(rate >= 0.85 * usual and gap <= FLOOD_GAP,
              "the server sent %.1f datagrams a second to its client during the flood (%.1f "
              "before), longest gap %.0f ms" % (rate, usual, gap * 1000))
        for role, game in match.games():
            check(game.running(), "the %s exited: %s" % (role, game.describe()))

    with suite.case("the server stops sending within %.0f s of its client being killed"
                    % STOP_WITHIN):
        old_port = match.client_port
        killed_at = time.monotonic()
        client.kill()
        time.sleep(STOP_WITHIN + 1.5)
        to_old = [p.time for p in sent.since(0) if match.is_server_send(p)]
        last = to_old[-1] - killed_at
        print("         last datagram to the killed client %.2f s after the kill" % last)
        check(SILENT_CLIENT - 0.5 <= last <= STOP_WITHIN, "the server's last datagram to the "
              "killed client left %.2f s after the kill" % last)
        later = [p for p in sent.since(0) if p.time > killed_at + STOP_WITHIN and p.src == HOST_A]
        check(not later, "the server still sends: %d datagrams, to %s"
              % (len(later), sorted({(p.dst, p.dst_port) for p in later})))
        check(NO_ANSWER % (HOST_A, GAME_PORT, GAME_PORT, HOST_A) not in client.stdout,
              "the client, which heard the server, said it had no answer")

    with suite.case("the server takes a restarted client"):
        client = match.start_client()
        check(match.wait_talking(3), "the restarted client and the server did not talk")
        check(match.client_port != old_port, "the restarted client sends from the old port")
        line = NEW_CLIENT % (HOST_B, match.client_port)
        check(server.wait_output(line, 3), "the server's console says %r, not %r"
              % (server.stdout, line))
        time.sleep(max(0.0, match.client_window_at + SEEN_WITHIN - time.monotonic()))
        s = match.server_feed.fresh()
        shows_soldier_at(lab, grab_soldier(screen, client, (s.x, s.y)), "restarted")
        index = sent.mark()
        until(lambda: sum(1 for p in sent.since(index) if match.is_server_send(p)) >= 20, 3)
        log = sent.since(index)
        check(sum(1 for p in log if match.is_server_send(p)) >= 20
              and all(p.dst_port == match.client_port for p in log if p.src == HOST_A),
              "the server does not send to the restarted client alone")

    matches.close_after_enter_cases(suite, [client, server])

    lone = []
    with suite.case("a client joining an address where nothing answers says so and keeps "
                    "running"):
        index = sent.mark()
        lone.append(link.start_game(link.b, "c", "--join", HOST_A))
        lone = lone[0]
        lone.move(*CLIENT_AT)
        first = sent.wait_for(lambda p: p.src == HOST_B, index, 3)
        check(first is not None, "the lone client sent nothing")
        line = NO_ANSWER % (HOST_A, GAME_PORT, GAME_PORT, HOST_A)
        check(lone.wait_output(line, NO_ANSWER_AFTER + 2),
              "the lone client's console says %r" % lone.stdout)
        said = time.monotonic() - first.time
        print("         said so %.2f s after its first datagram" % said)
        check(said >= NO_ANSWER_AFTER - 0.3, "it said so %.2f s after its first datagram"
              % said)
        time.sleep(1.5)
        check(lone.running() and lone.wid in lab.window_ids(),
              "the lone client did not keep running: %s" % lone.describe())
        check(lone.stdout.count("No answer") == 1, "it said so more than once: %r"
              % lone.stdout)
        lately = [p for p in sent.between(time.monotonic() - 1.0, time.monotonic())
                  if p.src == HOST_B]
        check(len(lately) >= 20 and all((p.dst, p.dst_port) == (HOST_A, GAME_PORT)
                                        for p in lately),
              "the lone client does not keep sending to %s:%d" % (HOST_A, GAME_PORT))
    matches.close_after_enter_cases(suite, [lone] if lone else [])


def impaired_link(lab, suite, link, match):
    args = lab.args
    with suite.case("the two copies start and talk"):
        match.start_server()
        match.start_client()
        check(match.wait_talking(5), "the copies did not talk")
    if suite.failed:
        return
    driver = matches.Driver(lab, match)
    with suite.case("the soldiers walk to their places"):
        driver.spread()
    at_server, at_client = link.arrivals(link.a), link.arrivals(link.b)
    settle = (DELAY_MS + JITTER_MS) / 1000.0 + 0.2
    with link.impair(DELAY_MS, JITTER_MS, LOSS_PCT) as impairment:
        t0 = time.monotonic()
        driver.play(args.seconds)
        t1 = time.monotonic()
        time.sleep(settle)
        with suite.case("under the delay the client still hits the server's soldier where it "
                        "stands"):
            drills.hit_where_it_stands(lab, match.client, match.client_feed, match.server_feed,
                                       match.client.park)
        lab.screenshot("two-hosts-impaired")
    print("         impairment: %s" % "; ".join(impairment.summaries))

    sent = unique(p for p in link.sent.since(0) if t0 <= p.time <= t1)
    client_sent = [p for p in sent if match.is_client_send(p)]
    server_sent = [p for p in sent if match.is_server_send(p)]

    with suite.case("both copies keep running, both soldiers walked and fired"):
        for role, game in match.games():
            check(game.running(), "the %s exited: %s" % (role, game.describe()))
        for role, packets, decode in (("server", server_sent, wire.decode_server),
                                      ("client", client_sent, wire.decode_client)):
            reports = [decode(p.data) for p in packets]
            xs = [r.x for r in reports]
            check(xs and max(xs) - min(xs) >= 100, "the %s's soldier walked %s px across"
                  % (role, xs and max(xs) - min(xs)))
            check(sum(1 for r in reports if r.bullets) >= len(reports) // 5,
                  "the %s's soldier hardly fired" % role)

    with suite.case("each copy hears the other at least once a second"):
        for label, packets, arrived in (
                ("client -> server", client_sent,
                 [p for p in at_server.between(t0, t1) if match.is_client_send(p)]),
                ("server -> client", server_sent,
                 [p for p in at_client.between(t0, t1) if match.is_server_send(p)])):
            gap = longest_gap([p.time for p in arrived], t0, t1)
            print("         %s: %d sent, %d arrived, longest gap %.0f ms"
                  % (label, len(packets), len(arrived), gap * 1000))
            check(gap <= MAX_ARRIVAL_GAP, "%s: %.2f s without an arrival" % (label, gap))

    with suite.case("the clock requests keep coming and their replies keep reaching the "
                    "client"):
        requests = matches.requests_sent(client_sent)
        check(len(requests) >= (t1 - t0) / REQUEST_PERIOD - 1,
              "%d clock requests in %.0f s" % (len(requests), t1 - t0))
        everything = link.sent.since(0)
        answers = replies_to(everything, match)
        reached = {ms for _, ms in matches.requests_sent(
            p for p in at_server.since(0) if match.is_client_send(p))}
        missing = matches.unanswered([(t, ms) for t, ms in requests if ms in reached], answers,
                                     within=settle + 0.3)
        delivered = {r[0] for _, r, _ in replies_to(at_client.since(0), match)}
        got = [ms for _, ms in requests if ms in delivered]
        print("         %d requests sent, %d reached the server, %d answered, %d replies "
              "reached the client" % (len(requests), len(reached & {ms for _, ms in requests}),
                                      len(reached & {ms for _, ms in requests}) - len(missing),
                                      len(got)))
        check(not missing, "requests that reached the server went unanswered: %s"
              % [ms for _, ms in missing])
        check(len(got) >= len(requests) - 2, "only %d of %d replies reached the client"
              % (len(got), len(requests)))

    matches.close_after_enter_cases(suite, [match.client, match.server])


def main(lab):
    suite = Suite("two_hosts" + ("_impaired" if lab.args.impaired else ""), lab)
    lab.pointer(*PARK)
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    if lab.args.impaired:
        impaired_link(lab, suite, link, match)
    else:
        screen = lab.screen
        clean_link(lab, suite, link, match, screen)
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0], needs=(impair.DELAYQ,))
