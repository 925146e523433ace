"""Harness for end-to-end tests of the real Gravelock binary.

Each test script runs inside a network namespace and an X server of its own:

    def main(lab):           # lab: Lab, with the display and the paths ready
        ...
    if __name__ == "__main__":
        gamelab.sandboxed(main)

Python standard library only; run with /usr/bin/python3.
"""

import argparse
import collections
import ctypes
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import traceback

GAME_PORT = 4444
WINDOW_TITLE = "Gravelock : Multiplayer"
WINDOW_SIZE = 500
SCREEN = (1280, 720)
FPS = 60

PROMPT = "Do you want to create a server (s) or join a game (c)? "
LOAD_FAILED = "Load failed"
PAUSE_PROMPT = "Press Enter to continue . . ."
EXIT_PROMPT = "Press enter to exit..."

# Section codes of the datagrams.
PLAYER_POS, BULLET_POS, TIME_SYNC = 1, 2, 3

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """preexec_fn: the child gets SIGKILL when the harness dies, however it dies."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except Exception:
        pass


def _netns():
    return os.readlink("/proc/self/ns/net")


# ---------------------------------------------------------------------------------------------
# Sandbox: private network namespace + private X server


def _parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--source", default=os.path.join(here, "..", ".."))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    return args


def sandboxed(main):
    """Runs main(lab) inside a fresh network namespace with its own Xvfb.

    Outside the namespace the script re-executes itself under `unshare -rn` (the process keeps
    its pid, so a test runner's timeout still reaches it). Inside, it raises loopback, starts
    Xvfb on a free display and calls main; every process started through the lab is killed at
    exit, also on failure, a signal or the runner's timeout. main returns the exit status.
    """
    outer = os.environ.get("GAMELAB_OUTER_NETNS")
    if outer is None or outer == _netns():
        os.environ["GAMELAB_OUTER_NETNS"] = _netns()
        sys.stdout.flush()
        sys.stderr.flush()
        argv = ["unshare", "-rn", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        try:
            os.execvp("unshare", argv)
        except OSError as e:
            print("cannot enter a network namespace with unshare -rn: %s" % e)
            sys.exit(2)

    args = _parse_args()
    lab = Lab(args)

    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    status = 1
    try:
        lab.setup()
        status = main(lab)
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else 1
    except BaseException:
        traceback.print_exc()
        status = 1
    finally:
        lab.teardown()
    sys.stdout.flush()
    os._exit(status if isinstance(status, int) else 1)


class Lab:
    """Paths, the private display, and every process a test starts."""

    def __init__(self, args):
        self.build = args.build
        self.source = args.source
        self.game_binary = os.path.join(self.build, "gravelock")
        self.wm_close_binary = os.path.join(self.build, "tests", "wm_close")
        self.artifacts = os.path.join(self.build, "e2e")
        self.xvfb = None
        self.display = None
        self.games = []
        self.peers = []
        self.observers = []
        self._held_keys = set()
        self._held_buttons = set()
        self._torn_down = False

    # -- lifetime ---------------------------------------------------------------------------

    def setup(self):
        for path in (self.game_binary, self.wm_close_binary):
            if not os.access(path, os.X_OK):
                raise RuntimeError("missing %s: build the project first" % path)
        os.makedirs(self.artifacts, exist_ok=True)
        # Run a private copy, so that a rebuild during the run cannot pull the file away.
        # Copies left by runs that were killed outright are removed here.
        for entry in os.listdir(self.artifacts):
            if entry.startswith("bin-") and not os.path.exists("/proc/" + entry[4:]):
                shutil.rmtree(os.path.join(self.artifacts, entry), ignore_errors=True)
        self._bin_dir = os.path.join(self.artifacts, "bin-%d" % os.getpid())
        os.makedirs(self._bin_dir, exist_ok=True)
        private = os.path.join(self._bin_dir, "gravelock")
        shutil.copy2(self.game_binary, private)
        self.game_binary = private
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        self._start_xvfb()
        os.environ["DISPLAY"] = self.display
        os.environ["ALSOFT_DRIVERS"] = "null"

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb_log = open(os.path.join(self.artifacts, "xvfb-%d.log" % os.getpid()), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=self.xvfb_log,
            stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(0.0, left))
            if not ready:
                raise RuntimeError("Xvfb gave no display number within 20 s")
            chunk = os.read(read_end, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited before it was ready (status %s)"
                                   % self.xvfb.poll())
            text += chunk
        os.close(read_end)
        self.display = ":" + text.decode().strip()
        os.remove(self.xvfb_log.name)

    def teardown(self):
        if self._torn_down:
            return
        self._torn_down = True
        for observer in self.observers:
            observer.stop()
        for peer in self.peers:
            peer.close()
        if self.display:
            try:
                self.release_all()
            except Exception:
                pass
        for game in self.games:
            game.kill()
        if getattr(self, "_bin_dir", None):
            shutil.rmtree(self._bin_dir, ignore_errors=True)
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # -- X input (global: the game acts only while the pointer is inside its window) ---------

    def xdotool(self, *args, timeout=10):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                                text=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)),
                                                          result.stderr.strip()))
        return result.stdout

    def pointer(self, x, y):
        """Moves the pointer to screen coordinates (x, y).

        No --sync: it waits for a motion event that never comes when the pointer is already
        there. The warp is done once xdotool has ended (the server handles its requests in
        order before it drops the connection)."""
        self.xdotool("mousemove", int(x), int(y))

    def keydown(self, *keys):
        self.xdotool("keydown", *keys)
        self._held_keys.update(keys)

    def keyup(self, *keys):
        self.xdotool("keyup", *keys)
        self._held_keys.difference_update(keys)

    def mousedown(self, button=1):
        self.xdotool("mousedown", button)
        self._held_buttons.add(button)

    def mouseup(self, button=1):
        self.xdotool("mouseup", button)
        self._held_buttons.discard(button)

    def release_all(self):
        for key in list(self._held_keys):
            self.keyup(key)
        for button in list(self._held_buttons):
            self.mouseup(button)

    def window_ids(self):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 "^%s$" % WINDOW_TITLE], capture_output=True, text=True,
                                timeout=10)
        return [int(w) for w in result.stdout.split()]

    # -- screenshots ---------------------------------------------------------------------------

    def screenshot(self, name, window=None):
        """Saves a PNG of a window (or of the whole screen) under <build>/e2e/; returns the path."""
        path = os.path.join(self.artifacts, name if name.endswith(".png") else name + ".png")
        target = "root" if window is None else str(window)
        subprocess.run(["import", "-window", target, path], check=True, capture_output=True,
                       timeout=30)
        return path

    # -- starting things -----------------------------------------------------------------------

    def start_game(self, role, **kwargs):
        return Game(self, role, **kwargs)

    def peer(self, port=0):
        peer = Peer(port)
        self.peers.append(peer)
        return peer

    def observer(self):
        observer = LoopbackObserver()
        self.observers.append(observer)
        observer.start()
        return observer


# ---------------------------------------------------------------------------------------------
# The game process


class Game:
    """One running copy of the game, driven through its console and its window."""

    def __init__(self, lab, role, cwd=None, close_stdin=True, find_window=True,
                 window_timeout=20, command=None):
        """command: what to start instead of the built binary (a list, as for Popen)."""
        self.lab = lab
        self.role = role
        self._out = bytearray()
        self._err = bytearray()
        self._cond = threading.Condition()
        self.wid = None
        self.window_open = False
        self.origin = None
        self.proc = subprocess.Popen(
            command or [lab.game_binary], cwd=cwd or lab.source, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=_die_with_parent)
        self.pid = self.proc.pid
        lab.games.append(self)
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, self._out),
                                          daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, self._err),
                                          daemon=True)]
        for reader in self._readers:
            reader.start()
        self.write(role + "\n")
        if close_stdin:
            self.close_stdin()
        if find_window:
            self.find_window(window_timeout)

    def _pump(self, stream, buffer):
        while True:
            chunk = os.read(stream.fileno(), 4096)
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                buffer.extend(chunk)
                self._cond.notify_all()

    # -- console ---------------------------------------------------------------------------

    @property
    def stdout(self):
        with self._cond:
            return self._out.decode(errors="replace")

    @property
    def stderr(self):
        with self._cond:
            return self._err.decode(errors="replace")

    def write(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def close_stdin(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()

    def wait_output(self, text, timeout=10):
        """Waits until stdout contains text; returns whether it did."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while text.encode() not in self._out:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._readers[0].is_alive():
                    return text.encode() in self._out
                self._cond.wait(min(left, 0.1))
            return True

    # -- window ----------------------------------------------------------------------------

    def find_window(self, timeout=20):
        """Waits for a visible game window that no other copy has claimed."""
        deadline = time.monotonic() + timeout
        while True:
            # X may hand a closed window's id to a new one, so only open windows count.
            claimed = {g.wid for g in self.lab.games if g.window_open}
            new = [w for w in self.lab.window_ids() if w not in claimed]
            if new:
                self.wid = new[0]
                self.window_open = True
                self.origin = self.geometry()[:2]
                return self.wid
            if self.proc.poll() is not None:
                raise RuntimeError("game exited (status %s) before its window appeared;\n%s"
                                   % (self.proc.returncode, self.describe()))
            if time.monotonic() > deadline:
                raise RuntimeError("no game window after %ss;\n%s" % (timeout, self.describe()))
            time.sleep(0.1)

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        out = self.lab.xdotool("getwindowgeometry", "--shell", self.wid)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def move(self, x, y):
        self.lab.xdotool("windowmove", self.wid, x, y)
        deadline = time.monotonic() + 5
        while self.geometry()[:2] != (x, y):
            if time.monotonic() > deadline:
                raise RuntimeError("window %s stays at %s, not at (%d, %d)"
                                   % (self.wid, self.geometry()[:2], x, y))
            time.sleep(0.05)
        self.origin = (x, y)

    def pointer(self, x, y):
        """Moves the pointer to (x, y) in this window's pixels (may lie outside the window)."""
        self.lab.pointer(self.origin[0] + x, self.origin[1] + y)

    def screenshot(self, name):
        return self.lab.screenshot(name, self.wid)

    def close_window(self):
        """Sends WM_DELETE_WINDOW, as the close button does."""
        subprocess.run([self.lab.wm_close_binary, str(self.wid)], check=True, timeout=10)
        self.window_open = False

    # -- process ---------------------------------------------------------------------------

    def wait_exit(self, timeout=10):
        """Waits for the process to end; returns its status, or None if it still runs."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(2)
        return status

    def freeze(self):
        """Stops the process (SIGSTOP), as a busy machine may hold it up for a moment."""
        os.kill(self.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.pid, signal.SIGCONT)

    def running(self):
        return self.proc.poll() is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def kill(self):
        self.window_open = False
        if self.proc.poll() is None:
            self.thaw()
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except OSError:
                pass

    def describe(self):
        return "game (%s) stdout: %r\nstderr: %r" % (self.role, self.stdout, self.stderr[-2000:])


# ---------------------------------------------------------------------------------------------
# Wire format, written from the description of the protocol
#
# int16/int32: big-endian; float32: little-endian (the sender's host order); no framing.


class WireError(ValueError):
    pass


class _Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise WireError("datagram ends at byte %d, inside a field at %d: %s"
                            % (len(self.data), self.at, self.data.hex(" ")))
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return values[0] if len(values) == 1 else values

    def code(self):
        return self.take(">h")

    def vec(self):
        return self.take("<f"), self.take("<f")

    def flt(self):
        return self.take("<f")

    def i32(self):
        return self.take(">i")

    def left(self):
        return len(self.data) - self.at


def _code(c):
    return struct.pack(">h", c)


def _i32(v):
    return struct.pack(">i", v)


def _f32(*v):
    return b"".join(struct.pack("<f", x) for x in v)


ClientDatagram = collections.namedtuple(
    "ClientDatagram", "x y rotation enemy_health bullets request")
ClientDatagram.__doc__ = """What a client sends: its soldier, the health it counts for the
server's soldier, its bullets [(x, y, rotation)] oldest first, and an optional clock request."""

ServerDatagram = collections.namedtuple(
    "ServerDatagram", "reply stamp x y rotation enemy_health bullets")
ServerDatagram.__doc__ = """What a server sends: an optional reply (client time, server time),
its stamp, its soldier, the health it counts for the client's soldier, and its bullets
[(stamp, x, y, rotation)]."""


def encode_client(x, y, rotation, enemy_health, bullets=(), request=None):
    data = _code(PLAYER_POS) + _f32(x, y, rotation) + _i32(enemy_health)
    data += _code(BULLET_POS) + _i32(len(bullets))
    for bx, by, brot in bullets:
        data += _f32(bx, by, brot)
    if request is not None:
        data += _code(TIME_SYNC) + _i32(request)
    return data


def decode_client(data):
    """Strict reader of a client's datagram; raises WireError on anything unexpected."""
    r = _Reader(data)
    if r.code() != PLAYER_POS:
        raise WireError("client datagram does not open with a soldier section: "
                        + r.data.hex(" "))
    x, y = r.vec()
    rotation = r.flt()
    health = r.i32()
    if r.code() != BULLET_POS:
        raise WireError("client datagram has no bullet section at byte 18: " + r.data.hex(" "))
    count = r.i32()
    if count < 0 or count * 12 > r.left():
        raise WireError("client bullet count %d does not fit the datagram: %s"
                        % (count, r.data.hex(" ")))
    bullets = []
    for _ in range(count):
        bx, by = r.vec()
        bullets.append((bx, by, r.flt()))
    request = None
    if r.left():
        if r.code() != TIME_SYNC:
            raise WireError("unexpected section after the bullets: " + r.data.hex(" "))
        request = r.i32()
    if r.left():
        raise WireError("%d stray bytes at the end: %s" % (r.left(), r.data.hex(" ")))
    return ClientDatagram(x, y, rotation, health, bullets, request)


def encode_server(stamp, x, y, rotation, enemy_health, bullets=(), reply=None):
    data = b""
    if reply is not None:
        data += _code(TIME_SYNC) + _i32(reply[0]) + _i32(reply[1])
    data += _code(PLAYER_POS) + _i32(stamp) + _f32(x, y, rotation) + _i32(enemy_health)
    for bx, by, brot in bullets:
        data += _code(BULLET_POS) + _i32(stamp) + _f32(bx, by, brot)
    return data


def decode_server(data):
    """Strict reader of a server's datagram; raises WireError on anything unexpected."""
    r = _Reader(data)
    code = r.code()
    reply = None
    if code == TIME_SYNC:
        reply = (r.i32(), r.i32())
        code = r.code()
    if code != PLAYER_POS:
        raise WireError("server datagram has no soldier section where expected: "
                        + r.data.hex(" "))
    stamp = r.i32()
    x, y = r.vec()
    rotation = r.flt()
    health = r.i32()
    bullets = []
    while r.left():
        if r.code() != BULLET_POS:
            raise WireError("unexpected section among the bullets: " + r.data.hex(" "))
        bstamp = r.i32()
        bx, by = r.vec()
        bullets.append((bstamp, bx, by, r.flt()))
    return ServerDatagram(reply, stamp, x, y, rotation, health, bullets)


# The example of the protocol's description: soldier at (250, 250) turned 90 degrees, enemy
# health 500, no bullets, no request.
assert encode_client(250, 250, 90, 500) == bytes.fromhex(
    "0001 00007A43 00007A43 0000B442 000001F4 0002 00000000")
assert decode_client(encode_client(1.5, -2, 3, -50, [(1, 2, 3)], 77)) == \
    ClientDatagram(1.5, -2, 3, -50, [(1, 2, 3)], 77)
assert decode_server(encode_server(9, 1, 2, 3, 450, [(4, 5, 6)], (7, 9))) == \
    ServerDatagram((7, 9), 9, 1, 2, 3, 450, [(9, 4, 5, 6)])


# ---------------------------------------------------------------------------------------------
# A peer of our own on the game's port or on an ephemeral one


Datagram = collections.namedtuple("Datagram", "time src_port dst_port data")


class Peer:
    """A UDP socket on 127.0.0.1 that records every datagram it receives, with arrival times.

    Peer(4444) takes the game's port before the game starts (so the game is the second copy);
    Peer(0) gets an ephemeral port and talks to the game on 4444, as a client does.
    """

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]
        self.sock.settimeout(0.1)
        self.log = []
        self._cond = threading.Condition()
        self._stop = threading.Event()
        self._streamer = None
        self._thread = threading.Thread(target=self._receive_loop, daemon=True)
        self._thread.start()

    def _receive_loop(self):
        while not self._stop.is_set():
            try:
                data, (host, port) = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._cond:
                self.log.append(Datagram(time.monotonic(), port, self.port, data))
                self._cond.notify_all()

    def send(self, data, port=GAME_PORT):
        self.sock.sendto(data, ("127.0.0.1", port))

    def mark(self):
        """Index of the next datagram to arrive, for since()/wait_for()."""
        with self._cond:
            return len(self.log)

    def since(self, index):
        with self._cond:
            return list(self.log[index:])

    def recv(self, index, timeout):
        """The datagram at log position index, waiting for it up to timeout; None if none."""
        return self.wait_for(lambda d: True, index, timeout)

    def wait_for(self, predicate, index=0, timeout=5.0):
        """First datagram from log position index on for which predicate holds, or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                while index < len(self.log):
                    d = self.log[index]
                    index += 1
                    if predicate(d):
                        return d
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def stream(self, build, port=GAME_PORT, interval=1 / 30):
        """Sends build() (bytes, or None to skip) every interval seconds from a thread."""
        self.stop_stream()
        stop = threading.Event()

        def run():
            next_time = time.monotonic()
            while not stop.is_set():
                data = build()
                if data is not None:
                    try:
                        self.send(data, port() if callable(port) else port)
                    except OSError:
                        pass
                next_time += interval
                stop.wait(max(0.0, next_time - time.monotonic()))

        thread = threading.Thread(target=run, daemon=True)
        self._streamer = (stop, thread)
        thread.start()

    def stop_stream(self):
        if self._streamer:
            stop, thread = self._streamer
            stop.set()
            thread.join(2)
            self._streamer = None

    def close(self):
        self.stop_stream()
        self._stop.set()
        self._thread.join(2)
        self.sock.close()


# ---------------------------------------------------------------------------------------------
# Everything that crosses the loopback


class LoopbackObserver:
    """Records every UDP datagram on lo (a raw packet socket, allowed in our own namespace)."""

    ETH_P_IP = 0x0800
    PACKET_OUTGOING = 4

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM,
                                  socket.htons(self.ETH_P_IP))
        self.sock.bind(("lo", self.ETH_P_IP))
        self.sock.settimeout(0.1)
        self.log = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                packet, address = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            now = time.monotonic()
            # On lo every packet passes twice: once going out, once coming in. Keep one.
            if address[2] == self.PACKET_OUTGOING or len(packet) < 28:
                continue
            ihl = (packet[0] & 0x0F) * 4
            if packet[0] >> 4 != 4 or packet[9] != socket.IPPROTO_UDP:
                continue
            src_port, dst_port, length = struct.unpack_from(">HHH", packet, ihl)
            payload = packet[ihl + 8:ihl + length]
            with self._lock:
                self.log.append(Datagram(now, src_port, dst_port, bytes(payload)))

    def mark(self):
        with self._lock:
            return len(self.log)

    def since(self, index=0):
        with self._lock:
            return list(self.log[index:])

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(2)
        self.sock.close()


# ---------------------------------------------------------------------------------------------
# Cases and results


class Suite:
    """Runs named cases, records failures, and prints the counts at the end.

        suite = Suite("client")
        with suite.case("first datagram"):
            check(cond, "message")
        return suite.finish()
    """

    def __init__(self, name, lab=None):
        self.name = name
        self.lab = lab
        self.passed = 0
        self.failed = []
        self.started = time.monotonic()

    class _Case:
        def __init__(self, suite, name):
            self.suite = suite
            self.name = name

        def __enter__(self):
            self.t0 = time.monotonic()
            print("[ RUN  ] %s" % self.name, flush=True)
            return self

        def __exit__(self, kind, value, tb):
            took = time.monotonic() - self.t0
            if kind is None:
                self.suite.passed += 1
                print("[  OK  ] %s (%.1f s)" % (self.name, took), flush=True)
                return False
            if issubclass(kind, (SystemExit, KeyboardInterrupt)):
                return False
            self.suite.failed.append(self.name)
            self.suite.snapshot(self.name)
            if self.suite.lab is not None:
                try:
                    self.suite.lab.release_all()   # nothing held into the next case
                except Exception:
                    pass
            if issubclass(kind, AssertionError):
                print("[ FAIL ] %s: %s" % (self.name, value), flush=True)
            else:
                print("[ FAIL ] %s: unexpected %s: %s" % (self.name, kind.__name__, value),
                      flush=True)
                traceback.print_exception(kind, value, tb)
            return True  # the suite goes on with the next case

    def snapshot(self, case):
        """Saves the screen of a failed case for a look afterwards."""
        if self.lab is None or not self.lab.display:
            return
        name = "".join(c if c.isalnum() else "-" for c in case).strip("-")
        try:
            path = self.lab.screenshot("failed-%s-%s" % (self.name, name))
            print("         screen saved to %s" % path, flush=True)
        except Exception as e:
            print("         no screenshot: %s" % e, flush=True)

    def case(self, name):
        return Suite._Case(self, name)

    def finish(self):
        took = time.monotonic() - self.started
        if self.failed:
            print("failed cases: " + ", ".join(self.failed))
        print("%s: %.1f s" % (self.name, took))
        print("%d passed, %d failed" % (self.passed, len(self.failed)), flush=True)
        return 1 if self.failed else 0


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def copy_resources(lab, destination, missing=None):
    """Copies resources/ into destination, leaving out one file (relative to resources/)."""
    shutil.copytree(os.path.join(lab.source, "resources"),
                    os.path.join(destination, "resources"))
    if missing:
        os.remove(os.path.join(destination, "resources", missing))
