"""What a match costs on the network: two real copies of the game, observed on the loopback.

Starts the server copy, then the client copy (both build/gravelock, under one Xvfb inside one
private network namespace), moves their windows apart, and plays: the left button stays held
and every --switch seconds the pointer moves to the other window (to its lower right corner),
so each soldier in turn walks and fires three shots a second. xdotool walks the active soldier
to and fro along the top of its window (the server's between x 80 and 220, the client's between
300 and 420, so that neither walks into the other's shots), steered by the positions the
copies send each other.

A raw AF_PACKET socket on the namespace's lo records every UDP datagram (each once, on its way
in). For each measured window of --seconds (--rounds of them, one after the other in the same
match) it reports, for each direction: datagrams/s, UDP payload bytes/s, mean payload size,
the interval between sends, the bullets carried, and whether every size is the one the wire
format gives (client 24 + 12n, 30 + 12n with a clock request; server 22 + 18m, 32 + 18m with a
reply). Frames of each copy are timed with build/bench/libframetap.so so that the send rate can
be set against the frame rate: a copy sends on the first frame at least 30 ms after its last
send, i.e. every second frame at 60 frames/s (30 datagrams/s).

With --network the two copies play as across a network (the server started with --server, the
client with --join 127.0.0.1): their datagrams carry network play's sections too (the sizes
then count them), and a copy sends also at once in a frame that fired, so about three more
datagrams a second go from the soldier that fires.

Figures only; the script exits 0 whatever they are.

Usage, from the project root:
    python3 -m bench.netcost [--network] [--rounds 3] [--seconds 20] [--switch 1] [--json FILE]
"""

import json
import os
import shlex
import statistics
import sys
import time

from bench.compare_frames import ROOT, fmt, log
from gravelab import sandbox, wire
from gravelab.constants import GAME_PORT, PROMPT
from gravelab.frametap import SHIM, Tap, environment as tap_env
from gravelab.match import Walker


def to_server(d):
    return d.dst_port == GAME_PORT and d.src_port != GAME_PORT


def to_client(d):
    return d.src_port == GAME_PORT and d.dst_port != GAME_PORT


def latest_position(observer, predicate, decode):
    """Where the soldier of the newest datagram that matches and reads stands, or None."""
    d = observer.latest(lambda d: predicate(d) and decode(d.data, lenient=True) is not None)
    if d is None:
        return None
    x = decode(d.data)
    return x.x, x.y


def start_copy(sb, args, role, tap_path):
    tap = Tap(tap_path, fresh=True)
    argv = [os.path.join(args.build, "gravelock")]
    if args.network:
        argv += ["--server"] if role == "s" else ["--join", "127.0.0.1"]
    game = sb.start_game(None, argv=argv, cwd=ROOT, env=tap_env(args.build, tap_path),
                         stderr=False)
    if not args.network:
        if not game.wait_output(PROMPT, 60):
            raise RuntimeError("no role prompt from the %s copy" % role)
        game.answer(role, close_stdin=False)
    if tap.wait_first(30, game.proc) is None:
        raise RuntimeError("the %s copy displayed no frame" % role)
    game.find_window(30)
    return game


def direction_stats(datagrams, seconds, decode, formula):
    sizes = [len(d.data) for d in datagrams]
    decoded = [decode(d.data, lenient=True) for d in datagrams]
    readable = [x for x in decoded if x]
    expected = [formula(x) for x in readable]
    matches = sum(1 for d, x in zip(datagrams, decoded) if x and len(d.data) == formula(x))
    gaps = [(b.time - a.time) * 1000 for a, b in zip(datagrams, datagrams[1:])]
    out = {
        "datagrams": len(datagrams),
        "datagrams_per_s": len(datagrams) / seconds,
        "bytes_per_s": sum(sizes) / seconds,
        "bytes_per_s_with_headers": (sum(sizes) + 28 * len(sizes)) / seconds,
        "mean_size": statistics.mean(sizes) if sizes else None,
        "min_size": min(sizes) if sizes else None,
        "max_size": max(sizes) if sizes else None,
        "size_matches_formula": matches,
        "unreadable": len(datagrams) - len(readable),
        "mean_bullets": statistics.mean(len(x.bullets) for x in readable) if readable else None,
        "with_clock_section": sum(1 for x in readable
                                  if getattr(x, "request", None) is not None
                                  or getattr(x, "reply", None) is not None),
        "expected_mean_size": statistics.mean(expected) if expected else None,
        "interval_median_ms": statistics.median(gaps) if gaps else None,
        "interval_p95_ms": sorted(gaps)[int(0.95 * (len(gaps) - 1))] if gaps else None,
        "interval_max_ms": max(gaps) if gaps else None,
    }
    # What the wire format and the 30 ms rule predict: every second frame at the copy's own
    # frame rate, each datagram of the size its contents give.
    return out


def net_play_size(x):
    """What network play's sections add to a datagram."""
    return ((2 + wire.NET_PLAY_SIZE) * (x.net_play is not None)
            + (2 + wire.BULLET_CLOCK_SIZE) * (x.bullet_clock is not None))


def client_formula(x):
    return wire.client_size(len(x.bullets), x.request is not None) + net_play_size(x)


def server_formula(x):
    return wire.server_size(len(x.bullets), x.reply is not None) + net_play_size(x)


def add_arguments(parser):
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--switch", type=float, default=1.0,
                        help="seconds the pointer stays in one window")
    parser.add_argument("--json", metavar="FILE")
    parser.add_argument("--network", action="store_true",
                        help="network play: --server and --join 127.0.0.1")


def main(sb):
    args = sb.args
    args.seconds = min(args.seconds, 120)
    args.rounds = max(1, min(args.rounds, 10))
    workdir = os.path.join(args.build, "bench", "frames")
    os.makedirs(workdir, exist_ok=True)
    taps = {"server": os.path.join(workdir, "net-server.txt"),
            "client": os.path.join(workdir, "net-client.txt")}
    windows = []
    observer = sb.observer()
    server = start_copy(sb, args, "s", taps["server"])
    server.move(20, 60)
    client = start_copy(sb, args, "c", taps["client"])
    client.move(660, 60)
    log("server window %s at %s, client window %s at %s" % (
        server.wid, server.origin, client.wid, client.origin))
    copies = {
        "server": (server, Walker(sb, left=80, right=220),
                   lambda: latest_position(observer, to_client, wire.decode_server)),
        "client": (client, Walker(sb, left=300, right=420),
                   lambda: latest_position(observer, to_server, wire.decode_client)),
    }
    active = ["server"]

    def activate(name):
        active[0] = name
        sb.keyup("w", "a", "d")
        copies[name][0].pointer(480, 480)

    def play(seconds):
        end = time.monotonic() + seconds
        next_switch = time.monotonic() + args.switch
        while time.monotonic() < end:
            if time.monotonic() >= next_switch:
                activate("client" if active[0] == "server" else "server")
                next_switch += args.switch
            _, walker, position = copies[active[0]]
            walker.steer(position())
            time.sleep(0.02)

    activate("server")
    sb.mousedown()
    play(max(6.0, 4 * args.switch))  # both soldiers reach their tracks
    for round_no in range(1, args.rounds + 1):
        t0 = time.monotonic()
        play(args.seconds)
        t1 = time.monotonic()
        log("window %d measured" % round_no)
        windows.append((t0, t1))
    sb.release_all()
    for game in (client, server):
        game.close_window()
        game.close_stdin()
        if game.wait_exit(15) is None:
            game.kill()

    results = []
    for i, (t0, t1) in enumerate(windows, 1):
        seen = observer.between(t0, t1)
        seconds = t1 - t0
        up = direction_stats([d for d in seen if to_server(d)], seconds, wire.decode_client,
                             client_formula)
        down = direction_stats([d for d in seen if to_client(d)], seconds, wire.decode_server,
                               server_formula)
        fps = {k: Tap(v).fps_between(t0, t1) for k, v in taps.items()}
        up["sender_fps"], down["sender_fps"] = fps["client"], fps["server"]
        other = [d for d in seen if not (to_server(d) or to_client(d))]
        results.append({"window": i, "seconds": seconds, "client_to_server": up,
                        "server_to_client": down, "other_datagrams": len(other)})

    print("command: python3 " + " ".join(shlex.quote(a) for a in sys.orig_argv[1:]))
    rows = [
        ("datagrams/s", "datagrams_per_s", 1),
        ("UDP payload bytes/s", "bytes_per_s", 0),
        ("bytes/s with IP and UDP headers (+28 each)", "bytes_per_s_with_headers", 0),
        ("mean payload size (bytes)", "mean_size", 1),
        ("smallest / largest payload (bytes)", None, 0),
        ("mean bullets carried (n client, m server)", "mean_bullets", 2),
        ("datagrams with a clock section", "with_clock_section", 0),
        ("sizes equal to the wire formula", None, 0),
        ("interval between sends, median (ms)", "interval_median_ms", 1),
        ("interval between sends, 95th percentile (ms)", "interval_p95_ms", 1),
        ("interval between sends, longest (ms)", "interval_max_ms", 1),
        ("sender's frames/s", "sender_fps", 2),
        ("expected: sender's frames/s ÷ 2 (datagrams/s)", None, 1),
        ("expected: that rate × formula size (bytes/s)", None, 0),
    ]
    for direction, title in (("client_to_server", "client → server (24 + 12n, +6 with a "
                                                  "clock request)"),
                             ("server_to_client", "server → client (22 + 18m, +10 with a "
                                                  "reply)")):
        print()
        print("%s, windows of %.0f s:" % (title, args.seconds))
        print()
        print("| figure | " + " | ".join("window %d" % r["window"] for r in results)
              + " | median |")
        print("|---|" + "---|" * (len(results) + 1))
        for label, key, digits in rows:
            cells = []
            for r in results:
                s = r[direction]
                if label.startswith("smallest"):
                    cells.append("%s / %s" % (s["min_size"], s["max_size"]))
                elif label.startswith("sizes equal"):
                    cells.append("%d of %d" % (s["size_matches_formula"], s["datagrams"]))
                elif label.startswith("expected: sender"):
                    cells.append(s["sender_fps"] / 2 if s["sender_fps"] else None)
                elif label.startswith("expected: that"):
                    cells.append(s["sender_fps"] / 2 * s["expected_mean_size"]
                                 if s["sender_fps"] and s["expected_mean_size"] else None)
                else:
                    cells.append(s.get(key))
            numeric = [c for c in cells if isinstance(c, (int, float))]
            median = fmt(statistics.median(numeric), digits) if numeric and \
                len(numeric) == len(cells) else "-"
            shown = [c if isinstance(c, str) else fmt(c, digits) for c in cells]
            print("| %s | %s | %s |" % (label, " | ".join(shown), median))
    stray = sum(r["other_datagrams"] for r in results)
    print()
    print("other UDP datagrams on lo in the windows: %d" % stray)
    if args.json:
        os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0], needs=[SHIM])
