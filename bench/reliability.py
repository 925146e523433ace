"""Reliability table: the real game against a driver peer of ours under each network condition.

    python3 -m bench.reliability [--conditions clean,wifi,bad,awful] [--seconds 60]
                             [--roles client,server] [--write docs/RELIABILITY.md]
                             [--build DIR] [--source DIR]

For each condition and each role, one match of `seconds` between the real binary in that role
and a peer of ours in the other (the real client against our server, then the real server
against our client), while the real copy's soldier walks and fires and ours walks to and fro.
Recorded per direction: the datagrams sent and delivered a second (copies made by the network
counted apart), and the longest gap between two deliveries; and the clock requests of the client
on the wire against the replies: how many reached the server, how many the server answered, how
many replies reached the client. Our server answers every request it gets; our client asks
every 3 s. Nothing is paused. With --write, the table replaces the one in the given file (between its markers).
Not part of the test command: it takes about 9 minutes with the defaults.
"""

import datetime
import math
import os
import time

from gravelab import impair, match as matches, sandbox
from gravelab.constants import CLIENT_AT, GAME_PORT as PORT, PARK, SERVER_AT
from gravelab.peer import ClientSide, Peer, ServerSide
from gravelab.traffic import longest_gap, unique

BEGIN = "<!-- reliability figures: begin -->"
END = "<!-- reliability figures: end -->"


def add_arguments(parser):
    parser.add_argument("--conditions", default="clean,wifi,bad,awful")
    parser.add_argument("--roles", default="client,server",
                        help="roles of the real copy, one match each")
    sandbox.seconds_option(parser, 60, "length of each match")
    parser.add_argument("--write", help="markdown file whose table to replace")


def walking(y, rotation):
    """Our soldier walks to and fro across the window on row y, once every 4 s."""
    return lambda t: (250 + 150 * math.sin(t * 2 * math.pi / 4), y, rotation)


class Solo:
    """What matches.Driver needs to play one real copy against our peer."""

    def __init__(self, sent, server=None, client=None):
        self.sent = sent
        self.server = server
        self.client = client

    @staticmethod
    def is_client_send(p):
        return p.dst_port == PORT and p.src_port != PORT


def direction_figures(sent, arrived, everything_arrived, t0, t1, settle):
    """sent, arrived: packets of one direction in [t0, t1]; everything_arrived: the whole log
    of deliveries (to find those of datagrams sent just before t1); settle: the longest
    delay of the condition."""
    seconds = t1 - t0
    distinct = unique(arrived)

    def key(p):
        return (p.src_port, p.dst_port, p.ip_id, p.data)
    judged = {key(p) for p in sent if p.time <= t1 - settle}
    delivered = judged & {key(p) for p in everything_arrived}
    return {
        "sent_per_s": len(unique(sent)) / seconds,
        "arrived_per_s": len(arrived) / seconds,
        "distinct_pct": 100.0 * len(delivered) / len(judged) if judged else math.nan,
        "copies_pct": 100.0 * (len(arrived) - len(distinct)) / len(distinct)
        if distinct else math.nan,
        "longest_gap_ms": 1000 * longest_gap([p.time for p in arrived], t0, t1),
    }


def one_match(lab, condition, role, seconds):
    """Runs one match; returns its figures."""
    lab.pointer(*PARK)
    sent_log = lab.observer(PORT)
    arrived_log = lab.arrivals()
    peer = None
    game = None
    try:
        if role == "client":
            peer = Peer(PORT)
            ours = ServerSide(peer, motion=walking(120.0, 90.0))
            game = lab.start_game("c")
            game.move(*CLIENT_AT)
            if peer.recv(0, 15) is None:
                raise RuntimeError("the client sends nothing")
            peer.stream(ours.build, port=ours.client_port)
            solo = Solo(sent_log, client=game)
        else:
            game = lab.start_game("s")
            game.move(*SERVER_AT)
            peer = Peer(0)
            ours = ClientSide(motion=walking(380.0, 270.0))
            peer.stream(ours.build)
            if peer.recv(0, 15) is None:
                raise RuntimeError("the server does not answer")
            solo = Solo(sent_log, server=game)
        ours_port = peer.port
        driver = matches.Driver(lab, solo)
        driver.spread()
        with impair.apply(condition, lab.build):
            time.sleep(0.5)
            t0 = time.monotonic()
            driver.play(seconds)
            t1 = time.monotonic()
        peer.stop_stream()
        running = game.running()
        problem = game.close_and_exit()
        sent = sent_log.between(t0, t1)
        arrived = arrived_log.between(t0, t1)
        everything = arrived_log.since(0)
    finally:
        sent_log.stop()
        arrived_log.stop()
        lab.observers.remove(sent_log)
        lab.observers.remove(arrived_log)
        if peer is not None:
            peer.close()
        if game is not None:
            game.kill()

    client_port = ours_port if role == "server" else (
        next((p.src_port for p in sent if p.dst_port == PORT), None))

    def up(p):
        return p.dst_port == PORT and p.src_port == client_port

    def down(p):
        return p.src_port == PORT and p.dst_port == client_port

    cond = impair.CONDITIONS[condition]
    settle = (cond.delay_ms + cond.jitter_ms) / 1000.0 + 0.1
    requests = matches.requests_sent(unique([p for p in sent if up(p)]))
    requests_arrived = {ms for _, ms in matches.requests_sent(p for p in arrived if up(p))}
    replies_sent = matches.replies(unique([p for p in sent if down(p)]))
    replies_arrived = {r for _, r, _ in matches.replies(p for p in arrived if down(p))}
    asked = {ms for _, ms in requests}
    return {
        "condition": condition,
        "role": role,
        "seconds": t1 - t0,
        "running": running,
        "exit": problem or "exit 0",
        "up": direction_figures([p for p in sent if up(p)], [p for p in arrived if up(p)],
                                everything, t0, t1, settle),
        "down": direction_figures([p for p in sent if down(p)],
                                  [p for p in arrived if down(p)], everything, t0, t1, settle),
        "requests": len(asked),
        "requests_arrived": len(asked & requests_arrived),
        # A request delivered twice may be answered twice: count the requests answered.
        "replies_sent": len({r[0] for _, r, _ in replies_sent} & asked),
        "replies_arrived": len({r[0] for r in replies_arrived} & asked),
    }


def table(results):
    lines = [
        "| condition | real copy | direction | sent/s | delivered/s | distinct delivered "
        "| copies | longest gap | clock requests: sent / reached the server / answered / "
        "reply reached the client |",
        "|---|---|---|---:|---:|---:|---:|---:|---|",
    ]
    for r in results:
        for key, label in (("up", "client → server"), ("down", "server → client")):
            d = r[key]
            clock = ("%d / %d / %d / %d" % (r["requests"], r["requests_arrived"],
                                            r["replies_sent"], r["replies_arrived"])
                     if key == "up" else "")
            lines.append("| %s | %s | %s | %.1f | %.1f | %.1f%% | %.1f%% | %.0f ms | %s |"
                         % (r["condition"], r["role"], label, d["sent_per_s"],
                            d["arrived_per_s"], d["distinct_pct"], d["copies_pct"],
                            d["longest_gap_ms"], clock))
    return "\n".join(lines)


def write(path, text):
    with open(path) as f:
        doc = f.read()
    if BEGIN not in doc or END not in doc:
        raise SystemExit("%s has no markers %s ... %s" % (path, BEGIN, END))
    head, rest = doc.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + BEGIN + "\n" + text + "\n" + END + tail)


def main(lab):
    args = lab.args
    conditions = [c for c in args.conditions.split(",") if c]
    roles = [r for r in args.roles.split(",") if r]
    for c in conditions:
        if c not in impair.CONDITIONS:
            raise SystemExit("unknown condition %r" % c)
    for r in roles:
        if r not in ("client", "server"):
            raise SystemExit("unknown role %r" % r)
    results = []
    started = time.monotonic()
    for condition in conditions:
        for role in roles:
            print("%s, real %s: %.0f s ..." % (condition, role, args.seconds), flush=True)
            results.append(one_match(lab, condition, role, args.seconds))
            r = results[-1]
            print("  %s; %s" % ("ran to the end" if r["running"] else "STOPPED", r["exit"]),
                  flush=True)
    text = table(results)
    problems = [r for r in results if not r["running"] or r["exit"] != "exit 0"]
    command = "python3 -m bench.reliability --conditions %s --roles %s --seconds %g" % (
        ",".join(conditions), ",".join(roles), args.seconds)
    load = os.getloadavg()
    text = ("Measured %s with `%s` (%.0f min in all), on %d cores with a load average of "
            "%.1f at the end.\n\n%s\n" % (datetime.date.today().isoformat(), command,
                                          (time.monotonic() - started) / 60, os.cpu_count(),
                                          load[0], text))
    if problems:
        text += "\nProblems: " + "; ".join("%s/%s: %s" % (r["condition"], r["role"],
                                                          r["exit"]) for r in problems) + "\n"
    print(text)
    if args.write:
        write(os.path.abspath(args.write), text)
        print("written to %s" % args.write)
    return 1 if problems else 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0], needs=[impair.DELAYQ])
