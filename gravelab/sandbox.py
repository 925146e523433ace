"""The sandbox: private network and mount namespaces with their own X server and the run
settings, and the Lab in it where a test or a measuring tool drives the game.

One way in. `python3 -m gravelab.sandbox COMMAND [ARGS...]` (scripts/in-sandbox.sh) runs a
command in a new sandbox: `unshare -rnm` (user, network and mount namespaces), loopback up, a
private tmpfs on /tmp/.X11-unix, an Xvfb there, the settings below in the environment. Started
in a sandbox already, the command runs in that one. A test or a measuring tool calls
sandboxed(main), which re-executes the script through that same entry into a sandbox of its
own, wherever it was started: two tests side by side never share a port, an X server or a
keyboard, and need no lock between them.

The X server leaves the machine alone: its socket file lives in the sandbox's own mount of
/tmp/.X11-unix (the machine's folder, and a desktop's socket in it, stay untouched), its
abstract socket in the sandbox's network namespace, and Xvfb runs with -nolock, so it
neither reads nor writes a lock file in the machine's /tmp. Every sandbox's server is display :0 in its own world. A second network namespace
made inside the sandbox (host B of gravelab.hosts) shares the mount namespace and so reaches
the server through the socket file.

A test script:

    def main(lab):           # lab: Lab, with the display, the paths and the options ready
        ...
        return suite.finish()
    if __name__ == "__main__":
        sandbox.sandboxed(main)

Each step of the way in replaces the process (exec), so the command keeps the pid it was
started with and a test runner's timeout still reaches it; the X server is its child and
ends with it. Every process a Lab starts is killed when the Lab ends, also on failure, a
signal or the runner's timeout.
"""

import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

from gravelab import picture, sight
from gravelab.constants import GAME_PORT, SCREEN, WINDOW_TITLE
from gravelab.game import Game, die_with_parent
from gravelab.observe import Arrivals, Observer
from gravelab.peer import Peer
from gravelab.suite import until

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))   # the checkout

_SANDBOX = "GRAVELOCK_SANDBOX"      # in a sandbox: its network namespace
_XSERVER = "GRAVELOCK_XSERVER"      # in a sandbox: the pid of its X server
_OWNER = "GRAVELOCK_SANDBOX_OWNER"  # in a sandbox: the pid of the command it was made for
X11_SOCKETS = "/tmp/.X11-unix"      # where X clients look for a display's socket file
_NEW = "--in-new-namespace"         # the entry's own step inside the namespace unshare made


def settings():
    """The environment of every run in a sandbox, set here and nowhere else: a silent audio
    device (there is no sound card), and for a sanitizer build leak checks with the project's
    suppressions and UBSan's stacks.

    The sanitizers' own __tls_get_addr hook is off: this GCC's runtime takes a thread's
    dynamic TLS block for an old glibc's header, and its leak check then now and then dies
    reading it (signal 11 in the tracer, after every test passed) in programs whose graphics
    driver made threads. Leaks are still told apart without it: glibc keeps a thread's dynamic
    TLS blocks in its own heap tables, which the check walks like any other memory."""
    return {
        "ALSOFT_DRIVERS": "null",
        "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0",
        "LSAN_OPTIONS": "suppressions=" + os.path.join(ROOT, "tests", "lsan.supp"),
        "UBSAN_OPTIONS": "print_stacktrace=1",
    }


def apply_settings(env=None):
    """Puts settings() into env (default: this process's environment). What the caller set
    already wins: its audio driver stays, its sanitizer options come after ours (the last
    of an option counts)."""
    env = os.environ if env is None else env
    for name, value in settings().items():
        have = env.get(name, "")
        if not have:
            env[name] = value
        elif name.endswith("_OPTIONS") and not have.startswith(value):
            env[name] = value + ":" + have


def _netns():
    return os.readlink("/proc/self/ns/net")


def in_private_netns():
    """True when this process's network namespace is not the one of the machine's init."""
    if os.environ.get(_SANDBOX) == _netns():
        return True             # the one a sandbox made
    try:
        if os.stat("/proc/self/ns/net").st_ino != os.stat("/proc/1/ns/net").st_ino:
            return True
    except OSError:
        pass
    # A namespace made with `unshare -n` has nothing but lo.
    return sorted(name for _, name in socket.if_nameindex()) == ["lo"]


def inside():
    """True in a sandbox: in the network namespace it was made with, with its display."""
    return os.environ.get(_SANDBOX) == _netns() and bool(os.environ.get("DISPLAY"))


def own():
    """True in a sandbox that was made for this very process (see enter(fresh=True))."""
    return inside() and os.environ.get(_OWNER) == str(os.getpid())


def enter(argv=None, fresh=True):
    """Returns at once in a sandbox made for this process (without fresh: in any sandbox).
    Else makes a new one and runs argv in it, in place of this process (default: this very
    command again, script or -m module, which then finds itself inside)."""
    if own() if fresh else inside():
        return
    argv = list(argv) if argv else [sys.executable] + sys.orig_argv[1:]
    env = dict(os.environ)
    path = env.get("PYTHONPATH")
    env["PYTHONPATH"] = ROOT + (os.pathsep + path if path else "")
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvpe("unshare", ["unshare", "-rnm", sys.executable, "-m", "gravelab.sandbox",
                               _NEW, "--"] + argv, env)
    except OSError as e:
        print("cannot make the namespaces with unshare -rnm: %s" % e, file=sys.stderr)
        sys.exit(2)


def _replace_with(argv):
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvp(argv[0], argv)
    except OSError as e:
        print("sandbox: cannot run %s: %s" % (argv[0], e), file=sys.stderr)
        sys.exit(127)


def private_x11_folder():
    """Mounts an empty tmpfs on /tmp/.X11-unix in this mount namespace (unshare -m made it
    private, so nothing of it propagates to the machine's)."""
    if not os.path.isdir(X11_SOCKETS):
        # A machine that never ran an X server: make the folder as any X server would.
        os.mkdir(X11_SOCKETS)
        os.chmod(X11_SOCKETS, 0o1777)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "gravelab-x11",
                    X11_SOCKETS], check=True)


def _make(argv):
    """The entry's step in the namespaces that unshare made: loopback up, a private socket
    folder and an X server in it, the settings, then argv in place of this process. The X
    server gets SIGTERM when argv's process ends."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    private_x11_folder()
    xvfb, display = start_xvfb(sig=signal.SIGTERM)
    os.environ.update({"DISPLAY": display, _SANDBOX: _netns(), _XSERVER: str(xvfb.pid),
                       _OWNER: str(os.getpid())})
    apply_settings()
    _replace_with(argv)


def main(argv=None):
    """python3 -m gravelab.sandbox [--bare] [--] COMMAND [ARGS...]

Runs COMMAND in a sandbox: a private network namespace (its own 127.0.0.1, where port 4444
clashes with nothing on the machine) with its own X server, ALSOFT_DRIVERS=null and the
sanitizers' options. In a sandbox already, runs it there. --bare: the settings only, in the
network namespace it is started in and with no X display, for what must show that it needs
neither."""
    argv = list(sys.argv[1:] if argv is None else argv)
    mode = argv.pop(0) if argv and argv[0] in ("--bare", _NEW) else None
    if argv and argv[0] == "--":
        argv.pop(0)
    if not argv or argv[0] in ("-h", "--help"):
        print(main.__doc__)
        return 0 if argv else 2
    if mode == _NEW:
        _make(argv)
    apply_settings()
    if mode == "--bare":
        os.environ.pop("DISPLAY", None)
    else:
        enter(argv, fresh=False)
    _replace_with(argv)


def _from_root(path):
    relative = os.path.relpath(os.path.abspath(path), ROOT)
    return path if relative.startswith("..") else relative


def require_built(build, *paths):
    """Exits with status 2, saying which command builds them, when any of paths (under the
    build folder) is missing: a tool started before its programs are built."""
    missing = [p for p in dict.fromkeys(paths) if not os.path.isfile(os.path.join(build, p))]
    if missing:
        print("not built yet: %s\nbuild %s first, from the project root, with:\n"
              "    scripts/build.sh %s"
              % (", ".join(_from_root(os.path.join(build, p)) for p in missing),
                 "it" if len(missing) == 1 else "them", _from_root(build)), file=sys.stderr)
        sys.exit(2)


def exit_on_signals():
    """SIGTERM, SIGINT and SIGHUP end the script through SystemExit, so that whatever it
    started is stopped on the way out."""
    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)


def start_xvfb(log=subprocess.DEVNULL, sig=signal.SIGKILL, display=None):
    """(process, display) of a new Xvfb on display (default: the first free one) once it
    takes connections; it gets sig when its parent ends."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb"] + ([display] if display else []) +
        ["-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
         "-nolisten", "tcp", "-noreset", "-nolock"],
        pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        preexec_fn=die_with_parent(sig))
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
    """The sandbox this process runs in (see enter()), its X server driven, the X input held
    tracked, and everything started here stopped at the end (use as a context manager, or
    setup()/teardown()).

    build: the build folder (for tests/wm_close); game_binary: what start_game runs; source:
    the checkout, where a game starts (it loads resources/ from there)."""

    def __init__(self, build, source=None):
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source) if source else None
        self.game_binary = os.path.join(self.build, "gravelock")
        self.wm_close_binary = os.path.join(self.build, "tests", "wm_close")
        self.display = None
        self.xserver_pid = None
        self.games = []             # every Game started, whose windows are claimed
        self.peers = []
        self.observers = []
        self.children = []          # other processes
        self._held_keys = set()
        self._held_buttons = set()
        self._screen = None
        self._torn_down = False

    def __enter__(self):
        self.setup()
        return self

    def __exit__(self, *exc):
        self.teardown()
        return False

    def require_built(self, *more):
        """Exits naming the build command when the game, the window closer or any of more
        (paths under the build folder) is missing; call it before enter()."""
        require_built(self.build, "gravelock", os.path.join("tests", "wm_close"), *more)

    def setup(self):
        if not own():
            raise RuntimeError("not in a sandbox of this process's own: call sandbox.enter() "
                               "first")
        self.display = os.environ["DISPLAY"]
        self.xserver_pid = int(os.environ[_XSERVER])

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
        if self._screen is not None:
            self._screen.close()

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
        found = until(lambda: [w for w in self.window_ids(title) if w not in exclude], timeout,
                      "a new window %r shows" % title)
        return found[0]

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        values = dict(line.split("=", 1)
                      for line in self.xdotool("getwindowgeometry", "--shell", wid).split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                int(values["HEIGHT"]))

    def move_window(self, wid, x, y, timeout=5):
        """Moves a window and waits until it stands there; returns its origin."""
        self.xdotool("windowmove", wid, x, y)
        until(lambda: self.geometry(wid)[:2] == (x, y), timeout)
        return self.geometry(wid)[:2]

    def close_window(self, wid):
        """Sends WM_DELETE_WINDOW, as the close button does."""
        subprocess.run([self.wm_close_binary, str(wid)], check=True, timeout=10,
                       capture_output=True)

    @property
    def screen(self):
        """A sight.Screen of this sandbox's X server, opened on first use."""
        if self._screen is None:
            self._screen = sight.Screen(self.display)
        return self._screen

    def screenshot(self, path, window=None, crop=None):
        """Saves a PNG of a window (or of the whole screen); crop (x, y, w, h) gives raw RGB
        bytes of that part instead of a file."""
        target = self.screen.root if window is None else window
        region = crop or ((0, 0) + (SCREEN if window is None else self.geometry(window)[2:]))
        grab = self.screen.grab(target, region)
        if grab is None:
            raise RuntimeError("the X server gave no picture of %s in %s"
                               % ("the screen" if window is None else "window %s" % window,
                                  region))
        if crop is not None:
            return grab.rgb
        picture.write_png(path, region[2], region[3], grab.rgb)
        return path

    # -- starting things -----------------------------------------------------------------------

    def start_game(self, role, **kwargs):
        return Game(self, role, **kwargs)

    def spawn(self, argv, **kwargs):
        child = subprocess.Popen(argv, preexec_fn=die_with_parent(), **kwargs)
        self.children.append(child)
        return child

    def peer(self, port=0):
        peer = Peer(port)
        self.peers.append(peer)
        return peer

    def observer(self, port=None):
        observer = Observer(port)
        self.observers.append(observer)
        return observer

    def arrivals(self, port=GAME_PORT):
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
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build folder (default: build)")
    parser.add_argument("--source", default=ROOT, help="source folder (default: the checkout)")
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


def sandboxed(main, add_arguments=None, description=None, needs=()):
    """Runs main(lab) in a Lab in a sandbox of the script's own (made first, also when the
    script is started in another sandbox); exits with its status. add_arguments(parser) adds
    options of the script's own (lab.args has them all); needs: what the script runs besides
    the game, under the build folder."""
    args = parse_args(add_arguments, description)   # --help and errors before the namespace
    lab = Lab(args)
    lab.require_built(*needs)
    enter()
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


if __name__ == "__main__":
    sys.exit(main())
