#!/usr/bin/python3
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

Usage, from the project root (Python standard library only):
    /usr/bin/python3 bench/compare_frames.py [--rounds 3] [--seconds 20] [--json FILE]
    /usr/bin/python3 bench/compare_frames.py --only game --rounds 1 --seconds 60 --warmup 0 \\
        --startups 0 --game-prefix "heaptrack -o build/heap/game"   (what heap_profile.sh does)
A --game-prefix program (heaptrack, valgrind) keeps the shim: LD_PRELOAD is passed through, and
the shim writes its file only from a process that displays frames.
bench/netcost.py imports the sandbox, process and wire helpers from here.
"""

import argparse
import json
import math
import os
import select
import shlex
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GAME_TITLE = "Gravelock : Multiplayer"
FLOOR_TITLE = "Gravelock floor"
PROMPT = b"Do you want to create a server (s) or join a game (c)? "
GAME_PORT = 4444
CLK_TCK = os.sysconf("SC_CLK_TCK")
SCREEN = "1280x720x24"
SLOW_FRAME_MS = 20.0


def log(*parts):
    print("[%7.2f]" % (time.monotonic() - _T0), *parts, file=sys.stderr, flush=True)


_T0 = time.monotonic()


# ---------------------------------------------------------------------------------------------
# Sandbox: a private network namespace and one Xvfb


def enter_namespace():
    """Re-executes this script under `unshare -rn` unless it already runs in its own netns."""
    here = os.readlink("/proc/self/ns/net")
    outer = os.environ.get("BENCH_OUTER_NETNS")
    if outer is not None and outer != here:
        return
    os.environ["BENCH_OUTER_NETNS"] = here
    sys.stdout.flush()
    sys.stderr.flush()
    argv = ["unshare", "-rn", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    os.execvp("unshare", argv)


class Sandbox:
    """Loopback up, one Xvfb, and every child process killed at the end."""

    def __init__(self):
        self.children = []
        self.xvfb = None
        self.held_keys = set()
        self.held_buttons = set()

    def __enter__(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
             "-noreset"], pass_fds=[write_end], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise RuntimeError("Xvfb gave no display number within 20 s")
            chunk = os.read(read_end, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited before it was ready")
            text += chunk
        os.close(read_end)
        os.environ["DISPLAY"] = ":" + text.decode().strip()
        os.environ["ALSOFT_DRIVERS"] = "null"
        return self

    def __exit__(self, *exc):
        try:
            self.release_all()
        except Exception:
            pass
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        return False

    # -- X input ---------------------------------------------------------------------------

    def xdotool(self, *args):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                                text=True, timeout=10)
        if result.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)),
                                                   result.stderr.strip()))
        return result.stdout

    def keydown(self, key):
        if key not in self.held_keys:
            self.xdotool("keydown", key)
            self.held_keys.add(key)

    def keyup(self, key):
        if key in self.held_keys:
            self.xdotool("keyup", key)
            self.held_keys.discard(key)

    def mousedown(self):
        self.xdotool("mousedown", 1)
        self.held_buttons.add(1)

    def mouseup(self):
        if 1 in self.held_buttons:
            self.xdotool("mouseup", 1)
            self.held_buttons.discard(1)

    def release_all(self):
        for key in list(self.held_keys):
            self.keyup(key)
        self.mouseup()

    def find_window(self, title, exclude=(), timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                     "^%s$" % title], capture_output=True, text=True, timeout=10)
            found = [int(w) for w in result.stdout.split() if int(w) not in exclude]
            if found:
                return found[0]
            time.sleep(0.05)
        raise RuntimeError("no window %r after %d s" % (title, timeout))

    def place_window(self, wid, x, y):
        self.xdotool("windowmove", wid, x, y)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            gx, gy = self.window_origin(wid)
            if (gx, gy) == (x, y):
                break
            time.sleep(0.05)
        return self.window_origin(wid)

    def window_origin(self, wid):
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def pointer(self, x, y):
        self.xdotool("mousemove", int(x), int(y))

    def close_window(self, wid, build):
        """WM_DELETE_WINDOW, as the close button sends (build/tests/wm_close)."""
        tool = os.path.join(build, "tests", "wm_close")
        if os.access(tool, os.X_OK):
            subprocess.run([tool, str(wid)], timeout=10, capture_output=True)
            return True
        return False

    def spawn(self, argv, **kwargs):
        child = subprocess.Popen(argv, **kwargs)
        self.children.append(child)
        return child


# ---------------------------------------------------------------------------------------------
# Processes: CPU, memory, console


def cpu_seconds(pid):
    """(utime, stime) of a process in seconds, all threads; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) / CLK_TCK, int(fields[12]) / CLK_TCK


def memory_kb(pid):
    """{'VmHWM': kB, 'VmRSS': kB} of a process, or {} when it is gone."""
    out = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in ("VmHWM", "VmRSS"):
                    out[key] = int(line.split()[1])
    except OSError:
        pass
    return out


def descendant_named(pid, name, timeout=30):
    """The first descendant of pid whose command name is name (a program started through a
    wrapper such as heaptrack), or pid itself when none shows up in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        todo, seen = [pid], set()
        while todo:
            p = todo.pop()
            if p in seen:
                continue
            seen.add(p)
            try:
                with open("/proc/%d/comm" % p) as f:
                    if f.read().strip() == name:
                        return p
                for tid in os.listdir("/proc/%d/task" % p):
                    with open("/proc/%d/task/%s/children" % (p, tid)) as f:
                        todo.extend(int(c) for c in f.read().split())
            except OSError:
                continue
        time.sleep(0.05)
    return pid


class Console:
    """Collects a child's stdout in the background; wait_for(bytes) waits until it shows."""

    def __init__(self, stream):
        self.data = bytearray()
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        while True:
            chunk = os.read(stream.fileno(), 4096)
            with self.cond:
                if not chunk:
                    self.cond.notify_all()
                    return
                self.data.extend(chunk)
                self.cond.notify_all()

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.data:
                left = deadline - time.monotonic()
                if left <= 0 or not self.thread.is_alive():
                    return text in self.data
                self.cond.wait(min(left, 0.1))
            return True


# ---------------------------------------------------------------------------------------------
# The frame shim's file


class Tap:
    def __init__(self, path):
        self.path = path

    def read(self):
        """(load_ns or None, [(wall_s, cpu_s)]) from the shim's file, times in seconds."""
        load, swaps = None, []
        try:
            with open(self.path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and parts[0] == "load":
                        load = int(parts[1]) / 1e9
                    elif len(parts) == 3 and parts[0] == "swap":
                        swaps.append((int(parts[1]) / 1e9, int(parts[2]) / 1e9))
        except OSError:
            pass
        return load, swaps

    def wait_first(self, timeout, proc=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            _, swaps = self.read()
            if swaps:
                return swaps[0][0]
            if proc is not None and proc.poll() is not None:
                return None
            time.sleep(0.005)
        return None


def tap_env(build, tap_path):
    env = dict(os.environ)
    env["LD_PRELOAD"] = os.path.join(build, "bench", "libframetap.so")
    env["FRAMETAP_OUT"] = tap_path
    return env


# ---------------------------------------------------------------------------------------------
# The wire format: integers big-endian, floats little-endian


def encode_client(x, y, rotation, enemy_health, bullets=(), request=None):
    data = struct.pack(">h", 1) + struct.pack("<fff", x, y, rotation) + struct.pack(">i",
                                                                                   enemy_health)
    data += struct.pack(">hi", 2, len(bullets))
    for bx, by, br in bullets:
        data += struct.pack("<fff", bx, by, br)
    if request is not None:
        data += struct.pack(">hi", 3, request)
    return data


def decode_client(data):
    """{'x','y','n','request'} of a client datagram, or None if it does not read as one."""
    try:
        code, = struct.unpack_from(">h", data, 0)
        if code != 1:
            return None
        x, y, _ = struct.unpack_from("<fff", data, 2)
        code, n = struct.unpack_from(">hi", data, 18)
        if code != 2 or n < 0 or 24 + 12 * n > len(data):
            return None
        rest = len(data) - 24 - 12 * n
        return {"x": x, "y": y, "n": n, "request": rest == 6}
    except struct.error:
        return None


def decode_server(data):
    """{'x','y','m','reply'} of a server datagram, or None if it does not read as one."""
    try:
        at, reply = 0, False
        code, = struct.unpack_from(">h", data, at)
        if code == 3:
            reply, at = True, 10
            code, = struct.unpack_from(">h", data, at)
        if code != 1:
            return None
        x, y, _ = struct.unpack_from("<fff", data, at + 6)
        body = len(data) - at - 22
        if body < 0 or body % 18:
            return None
        return {"x": x, "y": y, "m": body // 18, "reply": reply}
    except struct.error:
        return None


class ClientPeer:
    """Plays the client's side against a game that is the server: every ~30 ms it sends a
    soldier walking a circle in the lower left, three bullets on their way up the left edge,
    and a clock request every 3 s; it reads the server's datagrams for the server soldier's
    position and the number of its bullets."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.received = []  # (time, size, decoded)
        self.sent = 0
        self.start = time.monotonic()
        self.threads = [threading.Thread(target=self._send_loop, daemon=True),
                        threading.Thread(target=self._receive_loop, daemon=True)]
        for t in self.threads:
            t.start()

    def _datagram(self, now):
        t = now - self.start
        x = 100 + 50 * math.cos(t)
        y = 420 + 30 * math.sin(t)
        rotation = (math.degrees(t) + 90) % 360
        bullets = []
        for k in range(3):
            phase = (t * 1.5 + k / 3.0) % 1.0
            bullets.append((30.0 + 10 * k, 480 - 560 * phase, 0.0))
        ms = int(t * 1000)
        request = ms if int(t / 3) != int((t - 0.03) / 3) and t > 1 else None
        return encode_client(x, y, rotation, 500, bullets, request)

    def _send_loop(self):
        next_time = time.monotonic()
        while not self.stop.is_set():
            try:
                self.sock.sendto(self._datagram(time.monotonic()), ("127.0.0.1", GAME_PORT))
                self.sent += 1
            except OSError:
                pass
            next_time += 0.030
            self.stop.wait(max(0.0, next_time - time.monotonic()))

    def _receive_loop(self):
        while not self.stop.is_set():
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            decoded = decode_server(data)
            with self.lock:
                self.received.append((time.monotonic(), len(data), decoded))

    def latest(self):
        with self.lock:
            for when, size, decoded in reversed(self.received):
                if decoded:
                    return decoded
        return None

    def between(self, t0, t1):
        with self.lock:
            return [r for r in self.received if t0 <= r[0] <= t1]

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(2)
        self.sock.close()


class Walker:
    """Keeps one soldier walking to and fro with xdotool, steered by where the game says it is:
    up to y <= top first, then right until x >= right, left until x <= left, and so on."""

    def __init__(self, sandbox, left=100, right=250, top=110):
        self.sb = sandbox
        self.left, self.right, self.top = left, right, top
        self.direction = "a"

    def steer(self, position):
        if position is None:
            return False
        x, y = position
        if y > self.top:
            self.sb.keydown("w")
        else:
            self.sb.keyup("w")
        if self.direction == "a" and x <= self.left:
            self.direction = "d"
        elif self.direction == "d" and x >= self.right:
            self.direction = "a"
        other = "d" if self.direction == "a" else "a"
        self.sb.keyup(other)
        self.sb.keydown(self.direction)
        return y <= self.top

    def stop(self):
        for key in ("w", "a", "d"):
            self.sb.keyup(key)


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
    if os.path.exists(tap_path):
        os.remove(tap_path)
    tap = Tap(tap_path)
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
    wid = sb.find_window(FLOOR_TITLE)
    sb.place_window(wid, 40, 40)
    if measure:
        time.sleep(args.warmup)
        before = sample(proc.pid, sb.xvfb.pid)
        perf = start_perf(sb, perf_out, proc.pid, args.seconds)
        time.sleep(args.seconds)
        after = sample(proc.pid, sb.xvfb.pid)
        finish_perf(perf)
        result["memory_kb"] = memory_kb(proc.pid)
    if not sb.close_window(wid, args.build):
        proc.terminate()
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
    if use_tap and os.path.exists(tap_path):
        os.remove(tap_path)
    tap = Tap(tap_path) if use_tap else None
    game = os.path.join(args.build, "gravelock")
    env = tap_env(args.build, tap_path) if use_tap else dict(os.environ)
    argv = (shlex.split(prefix) if prefix else []) + [game]
    t_spawn = time.monotonic()
    proc = sb.spawn(argv, cwd=ROOT, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL)
    console = Console(proc.stdout)
    result = {"program": "game", "pid": proc.pid, "t_spawn": t_spawn}
    slow = 10 if prefix else 1  # a wrapper such as valgrind slows the start-up a lot
    if not console.wait_for(PROMPT, 60 * slow):
        proc.kill()
        result["error"] = "no role prompt"
        return result
    result["prompt_ms"] = (time.monotonic() - t_spawn) * 1000
    pid = descendant_named(proc.pid, "gravelock", timeout=5) if prefix else proc.pid
    result["pid"] = pid
    peer = ClientPeer() if measure else None
    try:
        t_role = time.monotonic()
        proc.stdin.write(b"s\n")
        proc.stdin.flush()
        result["t_role"] = t_role
        if use_tap:
            first = tap.wait_first(30 * slow, proc)
            if first is None:
                result["error"] = "no frame"
                return result
            result["startup_ms"] = (first - t_role) * 1000
            result["t_first"] = first
        wid = sb.find_window(GAME_TITLE, timeout=60 * slow)
        ox, oy = sb.place_window(wid, 40, 40)
        if measure:
            # Pointer in the lower right corner: the soldier aims there, the shots cross the
            # window diagonally. Button held: a shot every 20 frames.
            sb.pointer(ox + 480, oy + 480)
            sb.mousedown()
            walker = Walker(sb)
            deadline = time.monotonic() + 30 * slow
            while time.monotonic() < deadline:
                latest = peer.latest()
                if walker.steer((latest["x"], latest["y"]) if latest else None):
                    break
                time.sleep(0.05)

            def play(seconds):
                end = time.monotonic() + seconds
                while time.monotonic() < end:
                    latest = peer.latest()
                    walker.steer((latest["x"], latest["y"]) if latest else None)
                    time.sleep(0.02)

            play(args.warmup)
            before = sample(pid, sb.xvfb.pid)
            perf = start_perf(sb, perf_out, pid, args.seconds)
            play(args.seconds / 2)
            if args.screenshot:
                subprocess.run(["import", "-window", "root", args.screenshot], timeout=30,
                               capture_output=True)
            play(args.seconds / 2)
            after = sample(pid, sb.xvfb.pid)
            finish_perf(perf)
            result["memory_kb"] = memory_kb(pid)
            result["t_window"] = (before[0], after[0])
            seen = [r[2] for r in peer.between(before[0], after[0]) if r[2]]
            if seen:
                result["server_bullets_mean"] = statistics.mean(d["m"] for d in seen)
                result["server_bullets_max"] = max(d["m"] for d in seen)
                result["server_datagrams_per_s"] = len(seen) / (after[0] - before[0])
            walker.stop()
            sb.mouseup()
        sb.close_window(wid, args.build)
        result["t_close"] = time.monotonic()
        try:
            proc.stdin.close()
        except OSError:
            pass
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--startups", type=int, default=5,
                        help="extra start-up-only runs of each program after the rounds")
    parser.add_argument("--only", choices=("floor", "game"))
    parser.add_argument("--game-prefix", help="command put before the game (e.g. heaptrack)")
    parser.add_argument("--no-tap", action="store_true", help="run the game without the shim")
    parser.add_argument("--perf", metavar="DIR", help="perf record each measured window here")
    parser.add_argument("--json", metavar="FILE", help="write every run's figures here")
    parser.add_argument("--screenshot", metavar="PNG",
                        help="screen of the game halfway through its measured window")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.seconds = min(args.seconds, 300)
    args.rounds = max(1, min(args.rounds, 10))
    enter_namespace()

    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    workdir = os.path.join(args.build, "bench", "frames")
    os.makedirs(workdir, exist_ok=True)
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
    runs, startups = [], []
    with Sandbox() as sb:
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
    print("command: " + " ".join(shlex.quote(a) for a in sys.argv))
    print(table)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": runs, "startups": startups, "summary": summary}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
