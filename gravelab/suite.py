"""Named cases of a test script, their results, and the closing count line; and the one wait
on a condition that has no log to wake it (a window, a file, a state of the game).

    suite = Suite("client", lab)
    with suite.case("first datagram"):
        check(cond, "message")
        window = until(find, 10, "the window shows")    # fails the case, saying what
    return suite.finish()
"""

import time
import traceback


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def until(condition, timeout, what=None, every=0.02):
    """Calls condition() until it gives something true, and returns that. After timeout
    seconds: fails (AssertionError) saying that `what` did not happen, or, without `what`,
    returns the last false answer."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            break
        time.sleep(every)
    if not value and what is not None:
        raise AssertionError("not within %.1f s: %s" % (timeout, what))
    return value


class Suite:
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
