"""A running copy of the game (or any program): its console, its window, its process."""

import ctypes
import os
import signal
import subprocess
import threading
import time

from gravelab.constants import EXIT_PROMPT, PARK, ROLE_NAMES
from gravelab.suite import until

CLK_TCK = os.sysconf("SC_CLK_TCK")
_PR_SET_PDEATHSIG = 1


def die_with_parent(sig=signal.SIGKILL):
    """A preexec_fn: the child gets sig when the process that started it dies, however."""
    def arm():
        try:
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, sig, 0, 0, 0)
        except Exception:
            pass
    return arm


class Console:
    """Collects what a child writes to one stream, from a thread."""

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

    @property
    def text(self):
        with self.cond:
            return self.data.decode(errors="replace")

    def wait_for(self, text, timeout):
        """Waits until the stream shows text; returns whether it did."""
        text = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.data:
                left = deadline - time.monotonic()
                if left <= 0 or not self.thread.is_alive():
                    return text in self.data
                self.cond.wait(min(left, 0.1))
            return True


class Program:
    """A child process with its stdin a pipe and its stdout (and stderr) read into Consoles.
    argv, cwd and env are the caller's: the game itself, an installed launcher, or the game
    under a wrapper such as heaptrack."""

    def __init__(self, argv, cwd=None, env=None, stderr=True):
        self.argv = list(argv)
        self.proc = subprocess.Popen(
            self.argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if stderr else subprocess.DEVNULL,
            preexec_fn=die_with_parent())
        self.pid = self.proc.pid
        self.out = Console(self.proc.stdout)
        self.err = Console(self.proc.stderr) if stderr else None

    @property
    def stdout(self):
        return self.out.text

    @property
    def stderr(self):
        return self.err.text if self.err else ""

    def write(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def close_stdin(self):
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except OSError:
                pass

    def wait_output(self, text, timeout=10):
        """Waits until stdout contains text; returns whether it did."""
        return self.out.wait_for(text, timeout)

    def wait_exit(self, timeout=10):
        """Waits for the process to end; returns its status, or None if it still runs."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        for console in (self.out, self.err):
            if console:
                console.thread.join(2)
        return status

    def running(self):
        return self.proc.poll() is None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.close_stdin()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False


class Game(Program):
    """One copy of the game in a sandbox, driven through its console and its window.

    role is written at once ("s", "c", anything typed); role=None leaves the prompt to the
    caller (answer()). argv defaults to the sandbox's game binary, cwd to the checkout."""

    def __init__(self, sandbox, role, argv=None, cwd=None, env=None, close_stdin=True,
                 find_window=True, window_timeout=20, stderr=True):
        self.sandbox = sandbox
        self.role = role
        self.wid = None
        self.window_open = False
        self.origin = None
        super().__init__(argv or [sandbox.game_binary],
                         cwd=cwd or sandbox.source, env=env, stderr=stderr)
        sandbox.games.append(self)
        if role is not None:
            self.answer(role, close_stdin)
            if find_window:
                self.find_window(window_timeout)

    @property
    def name(self):
        return ROLE_NAMES.get(self.role, "copy typed %r" % self.role)

    def answer(self, role, close_stdin=True):
        self.role = role
        self.write(role + "\n")
        if close_stdin:
            self.close_stdin()

    # -- window ----------------------------------------------------------------------------

    def find_window(self, timeout=20):
        """Waits for a visible game window that no other copy has claimed."""
        def new_window():
            # X may hand a closed window's id to a new one, so only open windows count.
            claimed = {g.wid for g in self.sandbox.games if g.window_open}
            return ([w for w in self.sandbox.window_ids() if w not in claimed]
                    or self.proc.poll() is not None)

        found = until(new_window, timeout, every=0.05)
        if not found:
            raise RuntimeError("no game window after %ss;\n%s" % (timeout, self.describe()))
        if found is True:
            raise RuntimeError("game exited (status %s) before its window appeared;\n%s"
                               % (self.proc.returncode, self.describe()))
        self.wid = found[0]
        self.window_open = True
        self.origin = self.geometry()[:2]
        return self.wid

    def wait_drawn(self, timeout=10):
        """Waits until the window's corner shows something other than black: its first frame
        is drawn, so the game has set the window up (icon included). Returns whether it did."""
        return until(lambda: any(self.screenshot(None, crop=(0, 0, 40, 40))), timeout)

    def geometry(self):
        return self.sandbox.geometry(self.wid)

    @property
    def park(self):
        """Where the pointer rests (PARK, outside every window), in this window's pixels."""
        return (PARK[0] - self.origin[0], PARK[1] - self.origin[1])

    def move(self, x, y):
        self.origin = self.sandbox.move_window(self.wid, x, y)

    def pointer(self, x, y):
        """Moves the pointer to (x, y) in window pixels (may lie outside the window)."""
        self.sandbox.pointer(self.origin[0] + x, self.origin[1] + y)

    def screenshot(self, name, crop=None):
        return self.sandbox.screenshot(name, self.wid, crop)

    def close_window(self):
        self.sandbox.close_window(self.wid)
        self.window_open = False

    def close_and_exit(self, timeout=15):
        """Closes the window as its close button does; returns a problem, or None when the
        game printed its exit prompt and exited 0 (its stdin is at end of file)."""
        if not self.running():
            return "the %s exited early with status %s" % (self.name, self.proc.returncode)
        self.close_window()
        if not self.wait_output(EXIT_PROMPT, timeout):
            return "no exit prompt from the %s: %r" % (self.name, self.stdout[-300:])
        status = self.wait_exit(timeout)
        if status != 0:
            return "the %s exited with status %s" % (self.name, status)
        return None

    def kill(self):
        self.window_open = False
        super().kill()

    def describe(self):
        return "%s stdout: %r\nstderr: %r" % (self.name, self.stdout, self.stderr[-2000:])


# -- a process's figures ---------------------------------------------------------------------

def cpu_seconds(pid):
    """(utime, stime) of a process in seconds, all threads; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) / CLK_TCK, int(fields[12]) / CLK_TCK


def memory_kib(pid):
    """{'VmHWM': KiB, 'VmRSS': KiB} of a process, or {} when it is gone."""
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
    def find():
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
        return None

    return until(find, timeout, every=0.05) or pid
