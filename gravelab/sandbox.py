"""A private network namespace and a private X server, with the X input held in it.

A test script:

    def main(lab):           # lab: Lab, with the display, the paths and the options ready
        ...
        return suite.finish()
    if __name__ == "__main__":
        sandbox.sandboxed(main)

Outside the namespace the script re-executes itself under `unshare -rn` (the process keeps
its pid, so a test runner's timeout still reaches it). Inside, it raises loopback, starts Xvfb
on a free display and calls main; every process started through the sandbox is killed at exit,
also on failure, a signal or the runner's timeout.
"""

import argparse
import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

from gravelab.constants import GAME_PORT, SCREEN, WINDOW_TITLE

_PR_SET_PDEATHSIG = 1
_OUTER = "GRAVELAB_OUTER_NETNS"


def die_with_parent(sig=signal.SIGKILL):
    """A preexec_fn: the child gets sig when the process that started it dies, however."""
    def arm():
        try:
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, sig, 0, 0, 0)
        except Exception:
            pass
    return arm


def _netns():
    return os.readlink("/proc/self/ns/net")


def in_private_netns():
    """True when this process's network namespace is not the one of the machine's init."""
    try:
        if os.stat("/proc/self/ns/net").st_ino != os.stat("/proc/1/ns/net").st_ino:
            return True
    except OSError:
        pass
    # A namespace made with `unshare -n` has nothing but lo.
    return sorted(name for _, name in socket.if_nameindex()) == ["lo"]


def enter_namespace():
    """Re-executes this very command (script or -m module) under `unshare -rn`, unless it
    already runs in the namespace that an earlier call made."""
    outer = os.environ.get(_OUTER)
    if outer is not None and outer != _netns():
        return
    os.environ[_OUTER] = _netns()
    sys.stdout.flush()
    sys.stderr.flush()
    argv = ["unshare", "-rn", sys.executable] + sys.orig_argv[1:]
    try:
        os.execvp("unshare", argv)
    except OSError as e:
        print("cannot enter a network namespace with unshare -rn: %s" % e)
        sys.exit(2)


def exit_on_signals():
    """SIGTERM, SIGINT and SIGHUP end the script through SystemExit, so that whatever it
    started is stopped on the way out."""
    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)


def start_xvfb(log=subprocess.DEVNULL):
    """(process, display) of a new Xvfb on a free display."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
         "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        preexec_fn=die_with_parent())
    os.close(write_end)
    text = b""
    deadline = time.monotonic() + 20
    while not text.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise RuntimeError("Xvfb gave no display number within 20 s")
        chunk = os.read(read_end, 64)
        if not chunk:
            raise RuntimeError("Xvfb exited before it was ready (status %s)" % xvfb.poll())
        text += chunk
    os.close(read_end)
    return xvfb, ":" + text.decode().strip()


class Sandbox:
    """Loopback up, one Xvfb, the X input held, and everything started here stopped at the
    end (use as a context manager, or setup()/teardown()).

    build: the build folder (for tests/wm_close); game_binary: what start_game runs; source:
    the checkout, where a game starts (it loads resources/ from there)."""

    def __init__(self, build, source=None):
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source) if source else None
        self.game_binary = os.path.join(self.build, "gravelock")
        self.wm_close_binary = os.path.join(self.build, "tests", "wm_close")
        self.xvfb = None
        self.display = None
        self.games = []             # every Game started, whose windows are claimed
        self.peers = []
        self.observers = []
        self.children = []          # other processes
        self._held_keys = set()
        self._held_buttons = set()
        self._torn_down = False

    def __enter__(self):
        self.setup()
        return self

    def __exit__(self, *exc):
        self.teardown()
        return False

    def setup(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        self.xvfb, self.display = start_xvfb()
        os.environ["DISPLAY"] = self.display
        os.environ["ALSOFT_DRIVERS"] = "null"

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
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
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
        keys = [k for k in keys if k not in self._held_keys]
        if keys:
            self.xdotool("keydown", *keys)
            self._held_keys.update(keys)

    def keyup(self, *keys):
        keys = [k for k in keys if k in self._held_keys]
        if keys:
            self.xdotool("keyup", *keys)
            self._held_keys.difference_update(keys)

    def mousedown(self, button=1):
        self.xdotool("mousedown", button)
        self._held_buttons.add(button)

    def mouseup(self, button=1):
        self.xdotool("mouseup", button)
        self._held_buttons.discard(button)

    def release_all(self):
        self.keyup(*self._held_keys)
        for button in list(self._held_buttons):
            self.mouseup(button)

    # -- windows -------------------------------------------------------------------------------

    def window_ids(self, title=WINDOW_TITLE):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 "^%s$" % title], capture_output=True, text=True, timeout=10)
        return [int(w) for w in result.stdout.split()]

    def wait_window(self, title=WINDOW_TITLE, exclude=(), timeout=20):
        """The id of a visible window of that title and not in exclude, once there is one."""
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self.window_ids(title) if w not in exclude]
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise RuntimeError("no window %r after %d s" % (title, timeout))
            time.sleep(0.05)

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        values = dict(line.split("=", 1)
                      for line in self.xdotool("getwindowgeometry", "--shell", wid).split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                int(values["HEIGHT"]))

    def move_window(self, wid, x, y, timeout=5):
        """Moves a window and waits until it stands there; returns its origin."""
        self.xdotool("windowmove", wid, x, y)
        deadline = time.monotonic() + timeout
        while self.geometry(wid)[:2] != (x, y) and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.geometry(wid)[:2]

    def close_window(self, wid):
        """Sends WM_DELETE_WINDOW, as the close button does."""
        subprocess.run([self.wm_close_binary, str(wid)], check=True, timeout=10,
                       capture_output=True)

    def screenshot(self, path, window=None, crop=None):
        """Saves a PNG of a window (or of the whole screen); crop (x, y, w, h) gives raw RGB
        bytes of that part instead of a file."""
        target = "root" if window is None else str(window)
        if crop is not None:
            x, y, w, h = crop
            return subprocess.run(["import", "-window", target, "-crop",
                                   "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8",
                                   "rgb:-"], capture_output=True, timeout=30,
                                  check=True).stdout
        subprocess.run(["import", "-window", target, path], check=True, capture_output=True,
                       timeout=30)
        return path

    # -- starting things -----------------------------------------------------------------------

    def start_game(self, role, **kwargs):
        from gravelab.game import Game
        return Game(self, role, **kwargs)

    def spawn(self, argv, **kwargs):
        child = subprocess.Popen(argv, preexec_fn=die_with_parent(), **kwargs)
        self.children.append(child)
        return child

    def peer(self, port=0):
        from gravelab.peer import Peer
        peer = Peer(port)
        self.peers.append(peer)
        return peer

    def observer(self, port=None):
        from gravelab.observe import Observer
        observer = Observer(port)
        self.observers.append(observer)
        return observer

    def arrivals(self, port=GAME_PORT):
        from gravelab.observe import Arrivals
        arrivals = Arrivals(port)
        self.observers.append(arrivals)
        return arrivals


class Lab(Sandbox):
    """The sandbox of an end-to-end test: the paths, the options, screenshots kept under
    <build>/e2e, and a private copy of the game binary, so that a rebuild during the run
    cannot pull the file away."""

    def __init__(self, args):
        super().__init__(args.build, args.source)
        self.args = args
        self.artifacts = os.path.join(self.build, "e2e")

    def setup(self):
        for path in (self.game_binary, self.wm_close_binary):
            if not os.access(path, os.X_OK):
                raise RuntimeError("missing %s: build the project first" % path)
        os.makedirs(self.artifacts, exist_ok=True)
        # Copies left by runs that were killed outright are removed here.
        for entry in os.listdir(self.artifacts):
            if entry.startswith("bin-") and not os.path.exists("/proc/" + entry[4:]):
                shutil.rmtree(os.path.join(self.artifacts, entry), ignore_errors=True)
        self._bin_dir = os.path.join(self.artifacts, "bin-%d" % os.getpid())
        os.makedirs(self._bin_dir, exist_ok=True)
        self.game_binary = self.private_copy(self.game_binary)
        super().setup()

    def private_copy(self, binary, name=None):
        path = os.path.join(self._bin_dir, name or os.path.basename(binary))
        shutil.copy2(binary, path)
        return path

    def teardown(self):
        super().teardown()
        if getattr(self, "_bin_dir", None):
            shutil.rmtree(self._bin_dir, ignore_errors=True)

    def screenshot(self, name, window=None, crop=None):
        """Saves a PNG under <build>/e2e/ and returns its path (or RGB bytes with crop)."""
        if crop is not None:
            return super().screenshot(None, window, crop)
        path = os.path.join(self.artifacts, name if name.endswith(".png") else name + ".png")
        return super().screenshot(path, window)


def parse_args(add_arguments=None, description=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help="build folder (default: build)")
    parser.add_argument("--source", default=os.path.join(here, ".."),
                        help="source folder (default: the checkout)")
    if add_arguments:
        add_arguments(parser)
    return parser.parse_args()


def seconds_option(parser, default, help_text="length of the run in seconds", limit=3600.0):
    def bounded(text):
        value = float(text)
        if not 1 <= value <= limit:
            raise argparse.ArgumentTypeError("between 1 and %d" % limit)
        return value
    parser.add_argument("--seconds", type=bounded, default=default, help=help_text)


def sandboxed(main, add_arguments=None, description=None):
    """Runs main(lab) in a Lab inside a fresh network namespace; exits with its status.
    add_arguments(parser) adds options of the script's own (lab.args has them all)."""
    args = parse_args(add_arguments, description)   # --help and errors before the namespace
    enter_namespace()
    lab = Lab(args)
    exit_on_signals()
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
