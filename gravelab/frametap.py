"""The frame times that bench/frametap.c (build/bench/libframetap.so) writes from inside a
program: a line "load NS" when the shim is loaded, and "swap WALL_NS CPU_NS" at every
displayed frame."""

import os

from gravelab.suite import until

SHIM = os.path.join("bench", "libframetap.so")      # under the build folder


def environment(build, path):
    """The environment that loads the shim into a program and has it write to path."""
    env = dict(os.environ)
    env["LD_PRELOAD"] = os.path.join(build, SHIM)
    env["FRAMETAP_OUT"] = path
    return env


class Tap:
    def __init__(self, path, fresh=False):
        """fresh: remove what an earlier run left in path."""
        self.path = path
        if fresh and os.path.exists(path):
            os.remove(path)

    def read(self):
        """(load time or None, [(wall, cpu)]) from the shim's file, times in seconds."""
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
        """Wall time of the first displayed frame, or None (also when proc ends first)."""
        def first():
            swaps = self.read()[1]
            return swaps[0][0] if swaps else (proc is not None and proc.poll() is not None)

        found = until(first, timeout, every=0.005)
        return found if isinstance(found, float) else None

    def fps_between(self, t0, t1):
        _, swaps = self.read()
        inside = [s for s in swaps if t0 <= s[0] <= t1]
        return len(inside) / (t1 - t0) if inside else None
