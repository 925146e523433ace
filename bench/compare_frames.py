"""The game's frames against the frame floor, side by side under one X server.

Runs build/bench/floor_bench and build/gravelock in turn (floor, game, floor, game, ...) under
one Xvfb inside one private network namespace, each for a measured window of --seconds after a
warm-up, and reports for each run:

  CPU per frame     utime + stime of the process over the window (/proc/PID/stat), divided by
                    the frames displayed in it; the X server's CPU per frame beside it
  frames/s          frames displayed in the window / its length
  peak memory       VmHWM of /proc/PID/status at the end of the window
  longest frame     longest interval between two displayed frames, and frames over 20 ms
  start-up          floor: process start to first displayed frame; game: role character
                    written to first displayed frame

Frames are timed by the LD_PRELOAD shim build/bench/libframetap.so (glXSwapBuffers). The game
plays a realistic match: it is the server, a Python peer plays the client (a soldier walking
in circles in the lower left, three bullets in flight, a clock request every 3 s), xdotool
keeps the left button held with the pointer in the window's lower right corner (three shots a
second towards it) and walks the soldier to and fro along the top, steering by the positions
the game itself sends to the peer. The floor draws a fixed scene.

Every figure is a measurement, never a verdict: the script exits 0 whatever the numbers.

With --network the game is a network server (--server) and the peer a network client (its
datagrams end with network play's section): the frame then reads twice (before the shooting,
and what came meanwhile before drawing) and sends its datagram after the shooting, also at
once in a frame that fired.

Usage, from the project root (Python standard library only):
    python3 -m bench.compare_frames [--network] [--rounds 3] [--seconds 20] [--json FILE]
    python3 -m bench.compare_frames --only game --rounds 1 --seconds 60 --warmup 0 \\
        --startups 0 --game-prefix "heaptrack -o build/heap/game"   (what heap_profile.sh does)
A --game-prefix program (heaptrack, valgrind) keeps the shim: LD_PRELOAD is passed through, and
the shim writes its file only from a process that displays frames.
"""

import json
import math
import os
import shlex
import statistics
import subprocess
import sys
import time

from gravelab import sandbox, wire
from gravelab.constants import PROMPT, SEND_INTERVAL
from gravelab.frametap import SHIM, Tap, environment as tap_env
from gravelab.game import Program, cpu_seconds, descendant_named, memory_kib
from gravelab.match import Walker
from gravelab.peer import ClientSide, Peer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FLOOR_TITLE = "Gravelock floor"
SLOW_FRAME_MS = 20.0


def log(*parts):
    print("[%7.2f]" % (time.monotonic() - _T0), *parts, file=sys.stderr, flush=True)


_T0 = time.monotonic()


# ---------------------------------------------------------------------------------------------
# The client's side, played by a peer of ours


def circling(t):
    """Our soldier walks a circle in the lower left, turning as it goes."""
    return 100 + 50 * math.cos(t), 420 + 30 * math.sin(t), (math.degrees(t) + 90) % 360


def three_bullets(t):
    """Three bullets on their way up the left edge."""
    return [(30.0 + 10 * k, 480 - 560 * ((t * 1.5 + k / 3.0) % 1.0), 0.0) for k in range(3)]


def client_peer(network=False):
    """A peer that plays the client against a game that is the server: every 30 ms a soldier
    walking a circle in the lower left, three bullets, and a clock request every 3 s (with
    network play's section, against a network server)."""
    peer = Peer(0)
    side = ClientSide(motion=circling, bullets=three_bullets, net_play=network)
    peer.stream(side.build, interval=SEND_INTERVAL)
    return peer


def server_reports(peer, t0=None, t1=None):
    """The server datagrams the peer received (in [t0, t1] when given) that read as such."""
    log = peer.since(0) if t0 is None else peer.between(t0, t1)
    return [s for s in (wire.decode_server(d.data, lenient=True) for d in log) if s]


def latest_position(peer):
    newest = peer.latest(lambda d: wire.decode_server(d.data, lenient=True) is not None)
    if newest is None:
        return None
    s = wire.decode_server(newest.data)
    return s.x, s.y


# ---------------------------------------------------------------------------------------------
# Statistics


def frame_stats(swaps, t0, t1):
    """Frames displayed in [t0, t1], their intervals and the shim's CPU per frame."""
    inside = [s for s in swaps if t0 <= s[0] <= t1]
    out = {"frames": len(inside)}
    if len(inside) < 2:
        return out
    gaps = [(b[0] - a[0]) * 1000 for a, b in zip(inside, inside[1:])]
    cpus = [(b[1] - a[1]) * 1000 for a, b in zip(inside, inside[1:])]
    out.update({
        "fps": len(inside) / (t1 - t0),
        "longest_ms": max(gaps),
        "over_20ms": sum(1 for g in gaps if g > SLOW_FRAME_MS),
        "median_interval_ms": statistics.median(gaps),
        "tap_cpu_ms_per_frame": (inside[-1][1] - inside[0][1]) * 1000 / (len(inside) - 1),
        "tap_cpu_ms_median": statistics.median(cpus),
        "tap_cpu_ms_p95": sorted(cpus)[int(0.95 * (len(cpus) - 1))],
    })
    return out


def sample(pid, xpid):
    return time.monotonic(), cpu_seconds(pid), cpu_seconds(xpid)


def window_stats(before, after, swaps, pid):
    (ta, ca, xa), (tb, cb, xb) = before, after
    out = frame_stats(swaps, ta, tb) if swaps is not None else {}
    out["seconds"] = tb - ta
    frames = out.get("frames") or 0
    if ca and cb and frames:
        out["utime_ms_per_frame"] = (cb[0] - ca[0]) * 1000 / frames
        out["stime_ms_per_frame"] = (cb[1] - ca[1]) * 1000 / frames
        out["cpu_ms_per_frame"] = out["utime_ms_per_frame"] + out["stime_ms_per_frame"]
        out["cpu_percent"] = (sum(cb) - sum(ca)) * 100 / (tb - ta)
    if xa and xb and frames:
        out["xserver_cpu_ms_per_frame"] = (sum(xb) - sum(xa)) * 1000 / frames
    return out


# ---------------------------------------------------------------------------------------------
# One run of each program


def run_floor(sb, args, tap_path, measure=True, perf_out=None):
    tap = Tap(tap_path, fresh=True)
    floor = os.path.join(args.build, "bench", "floor_bench")
    bound = args.warmup + args.seconds + 30
    t_spawn = time.monotonic()
    proc = sb.spawn([floor, str(bound)], cwd=ROOT, env=tap_env(args.build, tap_path),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    first = tap.wait_first(20, proc)
    result = {"program": "floor", "pid": proc.pid}
    if first is None:
        proc.kill()
        result["error"] = "no frame"
        return result
    result["startup_ms"] = (first - t_spawn) * 1000
    wid = sb.wait_window(FLOOR_TITLE)
    sb.move_window(wid, 40, 40)
    if measure:
        time.sleep(args.warmup)
        before = sample(proc.pid, sb.xserver_pid)
        perf = start_perf(sb, perf_out, proc.pid, args.seconds)
        time.sleep(args.seconds)
        after = sample(proc.pid, sb.xserver_pid)
        finish_perf(perf)
        result["memory_kb"] = memory_kib(proc.pid)
    sb.close_window(wid)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    load, swaps = tap.read()
    if load is not None:
        result["load_to_first_ms"] = (swaps[0][0] - load) * 1000
    if measure:
        result.update(window_stats(before, after, swaps, proc.pid))
    return result


def run_game(sb, args, tap_path, measure=True, perf_out=None, prefix=None):
    use_tap = tap_path is not None
    tap = Tap(tap_path, fresh=True) if use_tap else None
    env = tap_env(args.build, tap_path) if use_tap else dict(os.environ)
    argv = (shlex.split(prefix) if prefix else []) + [os.path.join(args.build, "gravelock")]
    if args.network:
        argv.append("--server")
    t_spawn = time.monotonic()
    game = Program(argv, cwd=ROOT, env=env, stderr=False)
    proc = game.proc
    result = {"program": "game", "pid": proc.pid, "t_spawn": t_spawn}
    slow = 10 if prefix else 1  # a wrapper such as valgrind slows the start-up a lot
    if not args.network:
        if not game.wait_output(PROMPT, 60 * slow):
            proc.kill()
            result["error"] = "no role prompt"
            return result
        result["prompt_ms"] = (time.monotonic() - t_spawn) * 1000
    pid = descendant_named(proc.pid, "gravelock", timeout=5) if prefix else proc.pid
    result["pid"] = pid
    peer = client_peer(args.network) if measure else None
    try:
        t_role = time.monotonic()
        if not args.network:
            game.write("s\n")
        result["t_role"] = t_role
        if use_tap:
            first = tap.wait_first(30 * slow, proc)
            if first is None:
                result["error"] = "no frame"
                return result
            result["startup_ms"] = (first - t_role) * 1000
            result["t_first"] = first
        wid = sb.wait_window(timeout=60 * slow)
        ox, oy = sb.move_window(wid, 40, 40)
        if measure:
            # Pointer in the lower right corner: the soldier aims there, the shots cross the
            # window diagonally. Button held: a shot every 20 frames.
            sb.pointer(ox + 480, oy + 480)
            sb.mousedown()
            walker = Walker(sb)
            deadline = time.monotonic() + 30 * slow
            while time.monotonic() < deadline:
                if walker.steer(latest_position(peer)):
                    break
                time.sleep(0.05)

            def play(seconds):
                end = time.monotonic() + seconds
                while time.monotonic() < end:
                    walker.steer(latest_position(peer))
                    time.sleep(0.02)

            play(args.warmup)
            before = sample(pid, sb.xserver_pid)
            perf = start_perf(sb, perf_out, pid, args.seconds)
            play(args.seconds / 2)
            if args.screenshot:
                sb.screenshot(args.screenshot)
            play(args.seconds / 2)
            after = sample(pid, sb.xserver_pid)
            finish_perf(perf)
            result["memory_kb"] = memory_kib(pid)
            result["t_window"] = (before[0], after[0])
            seen = server_reports(peer, before[0], after[0])
            if seen:
                result["server_bullets_mean"] = statistics.mean(len(d.bullets) for d in seen)
                result["server_bullets_max"] = max(len(d.bullets) for d in seen)
                result["server_datagrams_per_s"] = len(seen) / (after[0] - before[0])
            walker.stop()
            sb.mouseup()
        sb.close_window(wid)
        result["t_close"] = time.monotonic()
        game.close_stdin()
        try:
            proc.wait(60 if prefix else 15)
        except subprocess.TimeoutExpired:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        result["exit_status"] = proc.returncode
    finally:
        if peer:
            peer.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if use_tap:
        load, swaps = tap.read()
        if load is not None and swaps:
            result["load_to_first_ms"] = (swaps[0][0] - load) * 1000
            result["t_load"] = load
    else:
        swaps = None
    if measure:
        result.update(window_stats(before, after, swaps, pid))
    return result


def start_perf(sb, out, pid, seconds):
    if not out:
        return None
    # In a user namespace only user-space samples are allowed (cpu-clock:u).
    return subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock:u", "-F", "499", "-g",
                             "-p", str(pid), "-o", out, "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def finish_perf(perf):
    if perf is not None:
        try:
            perf.wait(30)
        except subprocess.TimeoutExpired:
            perf.kill()
            perf.wait()


# ---------------------------------------------------------------------------------------------
# Report


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    if value is None:
        return "-"
    if isinstance(value, int):
        return str(value)
    return "%.*f" % (digits, value)


ROWS = [
    ("CPU per frame (ms), /proc utime+stime", "cpu_ms_per_frame", 3),
    ("  of which user (ms)", "utime_ms_per_frame", 3),
    ("  of which system (ms)", "stime_ms_per_frame", 3),
    ("CPU per frame (ms), shim's process clock", "tap_cpu_ms_per_frame", 3),
    ("X server CPU per frame (ms)", "xserver_cpu_ms_per_frame", 3),
    ("CPU (% of one core)", "cpu_percent", 1),
    ("frames/s", "fps", 2),
    ("median frame interval (ms)", "median_interval_ms", 2),
    ("longest frame interval (ms)", "longest_ms", 1),
    ("frames over 20 ms", "over_20ms", 0),
    ("peak resident memory VmHWM (MB)", "hwm_mb", 1),
    ("start-up (ms)", "startup_ms", 0),
]


def flatten(run):
    run = dict(run)
    if "memory_kb" in run and "VmHWM" in run["memory_kb"]:
        run["hwm_mb"] = run["memory_kb"]["VmHWM"] / 1024
    return run


def report(runs, extra_startups, args):
    floors = [flatten(r) for r in runs if r["program"] == "floor"]
    games = [flatten(r) for r in runs if r["program"] == "game"]
    lines = []
    lines.append("| figure | floor (median) | floor (range) | game (median) | game (range) "
                 "| game / floor (ratio of medians) | game / floor per round (median) |")
    lines.append("|---|---|---|---|---|---|---|")
    summary = {}
    for label, key, digits in ROWS:
        fv = [r.get(key) for r in floors if r.get(key) is not None]
        gv = [r.get(key) for r in games if r.get(key) is not None]
        fm, gm = med(fv), med(gv)
        ratio = gm / fm if fm and gm is not None and fm != 0 else None
        paired = [g.get(key) / f.get(key) for f, g in zip(floors, games)
                  if f.get(key) and g.get(key) is not None]
        summary[key] = {"floor": fv, "game": gv, "ratio": ratio,
                        "paired_ratio": med(paired)}
        rng = lambda v: ("%s – %s" % (fmt(min(v), digits), fmt(max(v), digits))) if v else "-"
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            label, fmt(fm, digits), rng(fv), fmt(gm, digits), rng(gv),
            fmt(ratio, 3) if key not in ("over_20ms", "startup_ms") else "-",
            fmt(med(paired), 3) if key not in ("over_20ms", "startup_ms") else "-"))
    if games:
        lines.append("")
        lines.append("Game state in the measured windows: server bullets in flight per datagram "
                     "(mean) %s, max %s; server datagrams/s %s." % (
                         "/".join(fmt(g.get("server_bullets_mean")) for g in games),
                         "/".join(fmt(g.get("server_bullets_max")) for g in games),
                         "/".join(fmt(g.get("server_datagrams_per_s"), 1) for g in games)))
    if extra_startups:
        fs = [r["startup_ms"] for r in extra_startups if r["program"] == "floor"
              and "startup_ms" in r] + [r["startup_ms"] for r in floors if "startup_ms" in r]
        gs = [r["startup_ms"] for r in extra_startups if r["program"] == "game"
              and "startup_ms" in r] + [r["startup_ms"] for r in games if "startup_ms" in r]
        gl = [r["load_to_first_ms"] for r in extra_startups + games if "load_to_first_ms" in r]
        fl = [r["load_to_first_ms"] for r in extra_startups + floors if "load_to_first_ms" in r]
        gp = [r["prompt_ms"] for r in extra_startups + games if "prompt_ms" in r]
        lines.append("")
        lines.append("| start-up | samples | median (ms) | range (ms) |")
        lines.append("|---|---|---|---|")
        for label, values in (("floor: process start → first frame", fs),
                              ("floor: shim loaded → first frame", fl),
                              ("game: role character written → first frame", gs),
                              ("game: shim loaded → first frame (the prompt is answered at once)", gl),
                              ("game: process start → role prompt shown", gp)):
            if values:
                lines.append("| %s | %d | %.0f | %.0f – %.0f |" % (
                    label, len(values), statistics.median(values), min(values), max(values)))
        summary["startup"] = {"floor": fs, "game": gs}
    return "\n".join(lines), summary


def add_arguments(parser):
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--startups", type=int, default=5,
                        help="extra start-up-only runs of each program after the rounds")
    parser.add_argument("--only", choices=("floor", "game"))
    parser.add_argument("--network", action="store_true",
                        help="the game as a network server (--server), the peer a network "
                             "client; start-up is then counted from the process's start")
    parser.add_argument("--game-prefix", help="command put before the game (e.g. heaptrack)")
    parser.add_argument("--no-tap", action="store_true", help="run the game without the shim")
    parser.add_argument("--perf", metavar="DIR", help="perf record each measured window here")
    parser.add_argument("--json", metavar="FILE", help="write every run's figures here")
    parser.add_argument("--screenshot", metavar="PNG",
                        help="screen of the game halfway through its measured window")


def main(sb):
    args = sb.args
    args.seconds = min(args.seconds, 300)
    args.rounds = max(1, min(args.rounds, 10))
    needs = [os.path.join("tests", "wm_close")]
    if args.only != "game":
        needs += [os.path.join("bench", "floor_bench"), SHIM]
    if args.only != "floor":
        needs += ["gravelock"] + ([] if args.no_tap else [SHIM])
    sandbox.require_built(args.build, *needs)
    workdir = os.path.join(args.build, "bench", "frames")
    os.makedirs(workdir, exist_ok=True)
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
    runs, startups = [], []
    log("display", os.environ["DISPLAY"])
    for round_no in range(1, args.rounds + 1):
        for kind in ("floor", "game"):
            if args.only and kind != args.only:
                continue
            tap = None if (kind == "game" and args.no_tap) else \
                os.path.join(workdir, "%s-%d.txt" % (kind, round_no))
            perf_out = os.path.join(args.perf, "%s-%d.data" % (kind, round_no)) \
                if args.perf else None
            log("round %d: %s" % (round_no, kind))
            if kind == "floor":
                run = run_floor(sb, args, tap, perf_out=perf_out)
            else:
                run = run_game(sb, args, tap, perf_out=perf_out, prefix=args.game_prefix)
            run["round"] = round_no
            log("  " + ", ".join("%s=%s" % (k, fmt(v) if isinstance(v, float) else v)
                                 for k, v in sorted(run.items())
                                 if k in dict((r[1], 1) for r in ROWS) or k == "error"))
            runs.append(run)
    if not args.game_prefix:
        for i in range(args.startups):
            for kind in ("floor", "game"):
                if args.only and kind != args.only:
                    continue
                tap = os.path.join(workdir, "startup-%s.txt" % kind)
                if kind == "floor":
                    run = run_floor(sb, args, tap, measure=False)
                else:
                    run = run_game(sb, args, tap, measure=False)
                startups.append(run)
    table, summary = report(runs, startups, args)
    print("command: python3 " + " ".join(shlex.quote(a) for a in sys.orig_argv[1:]))
    print(table)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": runs, "startups": startups, "summary": summary}, f, indent=1)
    return 0


if __name__ == "__main__":
    sandbox.sandboxed(main, add_arguments, __doc__.split("\n")[0])
