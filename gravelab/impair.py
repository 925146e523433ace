"""Impairs the game's UDP traffic on the loopback of the current network namespace.

Loss, duplicates, delay and jitter, in both directions (datagrams to port 4444 and from it),
with a named condition:

    condition  loss  duplicates  delay   jitter
    clean        0%      0%        0 ms     0 ms
    wifi         5%      1%       20 ms   ±10 ms    (home Wi-Fi)
    bad         20%      5%       50 ms   ±20 ms
    awful       25%     25%      250 ms  ±100 ms

How, on a datagram sent over lo (it passes the output hook, then the input hook):
  - loss: on output, a datagram is picked with probability `loss` and marked; on input, a
    marked datagram is dropped. (Dropping on output would make the sender's send fail rather
    than lose the datagram silently.)
  - duplicates: on output, a datagram that was not picked for loss is copied with probability
    `dup` (nft `dup to 127.0.0.1 device lo`). The copy carries a mark of its own, so it is
    neither lost nor copied again. Deciding both on the one original makes the measured
    numbers those of the table: a fraction `loss` of the datagrams sent never arrive, and a
    fraction `dup` of the ones that arrive arrive twice.
  - delay and jitter: on input, every datagram (copies too) is queued to NFQUEUE and let go by
    `delayq` (tools/netimpair) after delay ± uniform jitter, so datagrams get reordered when
    the jitter is larger than the gap between two of them. The kernel here has no nft `queue`
    statement, so the queueing rule is an iptables (nft compat) NFQUEUE rule in table mangle,
    with --queue-bypass: if delayq is gone, datagrams pass undelayed.

Refuses to touch a network namespace that looks like the machine's own: apply it in the
sandbox (gravelab.sandbox).

API:
    h = impair.apply("wifi", build_dir)      # or a Condition(...)
    ...
    h.remove()                               # or: with impair.apply(...) as h: ...

CLI (python3 -m gravelab.impair list, from the project root): the conditions.
"""

import argparse
import atexit
import os
import select
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass

from gravelab.constants import GAME_PORT as PORT
from gravelab.game import die_with_parent
from gravelab.sandbox import in_private_netns
TABLE = "gravelock_impair"
DELAY_CHAIN = "GRAVELOCK_DELAY"
MARK_LOSE = 0x474C
MARK_COPY = 0x4744
# Hooks run in priority order; ours must come before iptables' mangle (-150) queueing rule,
# so that a datagram that is to be lost is dropped before it is held.
PRIORITY = -300
READY_TIMEOUT_S = 5.0
DELAYQ = os.path.join("tools", "netimpair", "delayq")   # under the build folder
DEFAULT_MAX_SECONDS = 3600.0


@dataclass(frozen=True)
class Condition:
    name: str
    loss_pct: float
    dup_pct: float
    delay_ms: float
    jitter_ms: float
    description: str = ""


CONDITIONS = {
    c.name: c
    for c in (
        Condition("clean", 0, 0, 0, 0, "no impairment"),
        Condition("wifi", 5, 1, 20, 10, "home Wi-Fi"),
        Condition("bad", 20, 5, 50, 20, "bad network"),
        Condition("awful", 25, 25, 250, 100, "awful network"),
    )
}


class ImpairError(RuntimeError):
    pass


def _run(cmd, stdin=None):
    proc = subprocess.run(cmd, input=stdin, capture_output=True, text=True, timeout=30)
    if proc.returncode != 0:
        raise ImpairError(f"{' '.join(cmd)} failed: {proc.stderr.strip()}")
    return proc.stdout


def find_delayq(build_dir):
    env = os.environ.get("GRAVELOCK_DELAYQ")
    candidates = [env] if env else []
    if build_dir:
        candidates += [os.path.join(build_dir, DELAYQ), os.path.join(build_dir, "delayq")]
    for path in candidates:
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise ImpairError(
        f"delayq not found under build dir {build_dir!r} (build it from the project root "
        f"with scripts/build.sh {build_dir or 'build'}, or set GRAVELOCK_DELAYQ)"
    )


def _threshold(pct):
    # numgen random mod 10000 < T: a resolution of 0.01%.
    return max(0, min(10000, int(round(pct * 100))))


def _nft_script(cond, port):
    lose = _threshold(cond.loss_pct)
    dup = _threshold(cond.dup_pct)
    lines = [
        f"table ip {TABLE} {{",
        "  chain output {",
        f"    type filter hook output priority {PRIORITY}; policy accept;",
    ]
    for match in (f"udp dport {port}", f"udp sport {port}"):
        if lose:
            lines.append(
                f"    {match} meta mark 0 numgen random mod 10000 < {lose} "
                f"meta mark set {MARK_LOSE:#x}"
            )
    for match in (f"udp dport {port}", f"udp sport {port}"):
        if dup:
            # The copy is made while the original carries MARK_COPY and keeps it; the
            # original gets its mark back to 0 after.
            lines.append(
                f"    {match} meta mark 0 numgen random mod 10000 < {dup} "
                f"meta mark set {MARK_COPY:#x} dup to 127.0.0.1 device lo meta mark set 0"
            )
    lines += [
        "  }",
        "  chain input {",
        f"    type filter hook input priority {PRIORITY}; policy accept;",
        f"    udp dport {port} meta mark {MARK_LOSE:#x} drop",
        f"    udp sport {port} meta mark {MARK_LOSE:#x} drop",
        "  }",
        "}",
    ]
    return "\n".join(lines) + "\n"


def _iptables_delay(port, queue):
    rule = ["-j", "NFQUEUE", "--queue-num", str(queue), "--queue-bypass"]
    return [
        ["iptables", "-w", "-t", "mangle", "-N", DELAY_CHAIN],
        ["iptables", "-w", "-t", "mangle", "-A", DELAY_CHAIN, "-p", "udp", "--dport", str(port)]
        + rule,
        ["iptables", "-w", "-t", "mangle", "-A", DELAY_CHAIN, "-p", "udp", "--sport", str(port)]
        + rule,
        ["iptables", "-w", "-t", "mangle", "-I", "INPUT", "1", "-j", DELAY_CHAIN],
    ]


def _iptables_undo():
    return [
        ["iptables", "-w", "-t", "mangle", "-D", "INPUT", "-j", DELAY_CHAIN],
        ["iptables", "-w", "-t", "mangle", "-F", DELAY_CHAIN],
        ["iptables", "-w", "-t", "mangle", "-X", DELAY_CHAIN],
    ]


def clear_leftovers():
    """Takes away the rules of a condition that an earlier run left in force."""
    subprocess.run(["nft", "delete", "table", "ip", TABLE], capture_output=True, timeout=30)
    for cmd in _iptables_undo():
        subprocess.run(cmd, capture_output=True, timeout=30)


class Impairment:
    """A condition in force in this network namespace; remove() takes it away."""

    def __init__(self, condition, port):
        self.condition = condition
        self.port = port
        self.delayq = None
        self.delayq_summary = ""
        self._nft = False
        self._iptables = False
        self._removed = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
        return False

    def remove(self):
        """Takes the rules away, then lets delayq accept what it holds and exit. Idempotent."""
        if self._removed:
            return
        self._removed = True
        atexit.unregister(self.remove)
        errors = []
        if self._iptables:
            for cmd in _iptables_undo():
                try:
                    _run(cmd)
                except ImpairError as e:
                    errors.append(str(e))
        if self._nft:
            try:
                _run(["nft", "delete", "table", "ip", TABLE])
            except ImpairError as e:
                errors.append(str(e))
        if self.delayq is not None:
            if self.delayq.poll() is None:
                self.delayq.send_signal(signal.SIGTERM)
            try:
                _, err = self.delayq.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.delayq.kill()
                _, err = self.delayq.communicate(timeout=10)
            self.delayq_summary = (err or "").strip()
        if errors:
            raise ImpairError("; ".join(errors))


def apply(
    condition,
    build_dir=None,
    *,
    port=PORT,
    queue=0,
    seed=None,
    max_seconds=DEFAULT_MAX_SECONDS,
    max_pending=4096,
):
    """Puts `condition` (a name from CONDITIONS or a Condition) in force on lo for UDP port
    `port`, both directions. Returns an Impairment; call .remove() (or use `with`).

    build_dir is where delayq was built (needed only for a condition with delay or jitter).
    delayq stops by itself after max_seconds, and when the thread that called apply() ends
    (the kernel's parent-death signal goes by thread): call it from the main thread, or from
    one that outlives the impairment.
    """
    cond = CONDITIONS[condition] if isinstance(condition, str) else condition
    if not in_private_netns():
        raise ImpairError(
            "refusing to impair the machine's own network namespace: "
            "run in the sandbox (scripts/in-sandbox.sh)"
        )
    for tool in ("nft", "iptables"):
        if shutil.which(tool) is None:
            raise ImpairError(f"{tool} not found (apt-get install nftables iptables)")
    clear_leftovers()
    handle = Impairment(cond, port)
    try:
        if cond.delay_ms > 0 or cond.jitter_ms > 0:
            cmd = [
                find_delayq(build_dir),
                "--queue", str(queue),
                "--delay", repr(float(cond.delay_ms)),
                "--jitter", repr(float(cond.jitter_ms)),
                "--duration", repr(float(max_seconds)),
                "--max-pending", str(max_pending),
            ]  # fmt: skip
            if seed is not None:
                cmd += ["--seed", str(seed)]
            handle.delayq = subprocess.Popen(
                cmd,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                preexec_fn=die_with_parent(signal.SIGTERM),
            )
            ready, _, _ = select.select([handle.delayq.stdout], [], [], READY_TIMEOUT_S)
            line = handle.delayq.stdout.readline() if ready else ""
            if not line.startswith("ready"):
                raise ImpairError(f"delayq did not start: {line.strip()!r}")
            for cmd in _iptables_delay(port, queue):
                handle._iptables = True
                _run(cmd)
        if cond.loss_pct > 0 or cond.dup_pct > 0:
            handle._nft = True
            _run(["nft", "-f", "-"], stdin=_nft_script(cond, port))
    except BaseException:
        try:
            handle.remove()
        except ImpairError:
            pass
        raise
    atexit.register(handle.remove)
    return handle


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("list", help="list the conditions")
    parser.parse_args(argv)
    for c in CONDITIONS.values():
        print(f"{c.name:6} loss {c.loss_pct:g}% dup {c.dup_pct:g}% "
              f"delay {c.delay_ms:g} ms ±{c.jitter_ms:g} ms  ({c.description})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
