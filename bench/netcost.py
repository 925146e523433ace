#!/usr/bin/python3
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

Figures only; the script exits 0 whatever they are.

Usage, from the project root:
    /usr/bin/python3 bench/netcost.py [--rounds 3] [--seconds 20] [--switch 1] [--json FILE]
"""

import argparse
import json
import os
import shlex
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_frames as cf  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from gamelab import LoopbackObserver  # noqa: E402


def between(observer, t0, t1):
    return [d for d in observer.since() if t0 <= d.time <= t1]


def latest(observer, predicate, decode):
    """The newest datagram that matches and decodes, among the last 200."""
    for d in reversed(observer.since()[-200:]):
        if predicate(d):
            decoded = decode(d.data)
            if decoded:
                return decoded
    return None


def to_server(d):
    return d[2] == cf.GAME_PORT and d[1] != cf.GAME_PORT


def to_client(d):
    return d[1] == cf.GAME_PORT and d[2] != cf.GAME_PORT


def start_copy(sb, args, role, tap_path, exclude=()):
    if os.path.exists(tap_path):
        os.remove(tap_path)
    proc = sb.spawn([os.path.join(args.build, "gravelock")], cwd=cf.ROOT,
                    env=cf.tap_env(args.build, tap_path), stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    console = cf.Console(proc.stdout)
    if not console.wait_for(cf.PROMPT, 60):
        raise RuntimeError("no role prompt from the %s copy" % role)
    proc.stdin.write(role.encode() + b"\n")
    proc.stdin.flush()
    if cf.Tap(tap_path).wait_first(30, proc) is None:
        raise RuntimeError("the %s copy displayed no frame" % role)
    wid = sb.find_window(cf.GAME_TITLE, exclude=exclude, timeout=30)
    return proc, wid


def direction_stats(datagrams, seconds, decode, formula, bullets_key):
    sizes = [len(d[3]) for d in datagrams]
    decoded = [decode(d[3]) for d in datagrams]
    readable = [x for x in decoded if x]
    expected = [formula(x) for x in readable]
    matches = sum(1 for d, x in zip(datagrams, decoded) if x and len(d[3]) == formula(x))
    gaps = [(b[0] - a[0]) * 1000 for a, b in zip(datagrams, datagrams[1:])]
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
        "mean_bullets": statistics.mean(x[bullets_key] for x in readable) if readable else None,
        "with_clock_section": sum(1 for x in readable if x.get("request") or x.get("reply")),
        "expected_mean_size": statistics.mean(expected) if expected else None,
        "interval_median_ms": statistics.median(gaps) if gaps else None,
        "interval_p95_ms": sorted(gaps)[int(0.95 * (len(gaps) - 1))] if gaps else None,
        "interval_max_ms": max(gaps) if gaps else None,
    }
    # What the wire format and the 30 ms rule predict: every second frame at the copy's own
    # frame rate, each datagram of the size its contents give.
    return out


def client_formula(x):
    return 24 + 12 * x["n"] + (6 if x["request"] else 0)


def server_formula(x):
    return 22 + 18 * x["m"] + (10 if x["reply"] else 0)


def fps_between(tap_path, t0, t1):
    _, swaps = cf.Tap(tap_path).read()
    inside = [s for s in swaps if t0 <= s[0] <= t1]
    return len(inside) / (t1 - t0) if inside else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(cf.ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--switch", type=float, default=1.0,
                        help="seconds the pointer stays in one window")
    parser.add_argument("--json", metavar="FILE")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.seconds = min(args.seconds, 120)
    args.rounds = max(1, min(args.rounds, 10))
    cf.enter_namespace()

    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    workdir = os.path.join(args.build, "bench", "frames")
    os.makedirs(workdir, exist_ok=True)
    taps = {"server": os.path.join(workdir, "net-server.txt"),
            "client": os.path.join(workdir, "net-client.txt")}
    windows = []
    with cf.Sandbox() as sb:
        observer = LoopbackObserver()
        observer.start()
        try:
            server, server_wid = start_copy(sb, args, "s", taps["server"])
            server_origin = sb.place_window(server_wid, 20, 60)
            client, client_wid = start_copy(sb, args, "c", taps["client"],
                                            exclude=(server_wid,))
            client_origin = sb.place_window(client_wid, 660, 60)
            cf.log("server window %s at %s, client window %s at %s" % (
                server_wid, server_origin, client_wid, client_origin))
            copies = {
                "server": (server_origin, cf.Walker(sb, left=80, right=220),
                           lambda: latest(observer, to_client, cf.decode_server)),
                "client": (client_origin, cf.Walker(sb, left=300, right=420),
                           lambda: latest(observer, to_server, cf.decode_client)),
            }
            active = ["server"]

            def activate(name):
                active[0] = name
                for key in ("w", "a", "d"):
                    sb.keyup(key)
                origin = copies[name][0]
                sb.pointer(origin[0] + 480, origin[1] + 480)

            def play(seconds):
                end = time.monotonic() + seconds
                next_switch = time.monotonic() + args.switch
                while time.monotonic() < end:
                    if time.monotonic() >= next_switch:
                        activate("client" if active[0] == "server" else "server")
                        next_switch += args.switch
                    _, walker, latest = copies[active[0]]
                    x = latest()
                    walker.steer((x["x"], x["y"]) if x else None)
                    time.sleep(0.02)

            activate("server")
            sb.mousedown()
            play(max(6.0, 4 * args.switch))  # both soldiers reach their tracks
            for round_no in range(1, args.rounds + 1):
                t0 = time.monotonic()
                play(args.seconds)
                t1 = time.monotonic()
                cf.log("window %d measured" % round_no)
                windows.append((t0, t1))
            sb.release_all()
            for wid in (client_wid, server_wid):
                sb.close_window(wid, args.build)
            for proc in (client, server):
                try:
                    proc.stdin.close()
                except OSError:
                    pass
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        finally:
            observer.stop()

    results = []
    for i, (t0, t1) in enumerate(windows, 1):
        seen = between(observer, t0, t1)
        seconds = t1 - t0
        up = direction_stats([d for d in seen if to_server(d)], seconds, cf.decode_client,
                             client_formula, "n")
        down = direction_stats([d for d in seen if to_client(d)], seconds, cf.decode_server,
                               server_formula, "m")
        fps = {k: fps_between(v, t0, t1) for k, v in taps.items()}
        up["sender_fps"], down["sender_fps"] = fps["client"], fps["server"]
        other = [d for d in seen if not (to_server(d) or to_client(d))]
        results.append({"window": i, "seconds": seconds, "client_to_server": up,
                        "server_to_client": down, "other_datagrams": len(other)})

    print("command: " + " ".join(shlex.quote(a) for a in sys.argv))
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
            median = cf.fmt(statistics.median(numeric), digits) if numeric and \
                len(numeric) == len(cells) else "-"
            shown = [c if isinstance(c, str) else cf.fmt(c, digits) for c in cells]
            print("| %s | %s | %s |" % (label, " | ".join(shown), median))
    stray = sum(r["other_datagrams"] for r in results)
    print()
    print("other UDP datagrams on lo in the windows: %d" % stray)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
