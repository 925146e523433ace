"""Impairs the game's UDP traffic on the loopback of the current network namespace.

Loss, duplicates, delay and jitter, in both directions (datagrams to port 4444 and from it),
with a named condition from the one table of them, tests/soak/Conditions.hpp, which the soak
compiles in and CONDITIONS reads (python3 -m gravelab.impair list shows it).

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
import re
import select
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass

from gravelab.constants import GAME_PORT as PORT
from gravelab.game import die_with_parent
from gravelab.sandbox import in_private_netns
from gravelab.wire import TIME_SYNC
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


def _read_conditions(path=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "tests", "soak", "Conditions.hpp")):
    """The rows {"name", loss, dup, delay, jitter}, // description of the C++ table."""
    row = re.compile(r'^\s*\{"(\w+)",\s*([\d.]+),\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)\},'
                     r'\s*(?://\s*(.*))?$')
    with open(path) as f:
        found = [row.match(line) for line in f]
    return {m[1]: Condition(m[1], *(float(m[k]) for k in range(2, 6)), (m[6] or "").strip())
            for m in found if m}


CONDITIONS = _read_conditions()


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


def _nft_script(cond, port, link):
    """The loss and duplicate rules of one namespace. On the loopback a datagram passes both
    hooks of one namespace: loss is decided on output (a mark) and done on input, and copies
    are made on output. Across a link the mark does not travel, so each host drops a share of
    what comes in."""
    lose = _threshold(cond.loss_pct)
    dup = _threshold(cond.dup_pct)
    ways = (f"udp dport {port}", f"udp sport {port}")
    lines = [f"table ip {TABLE} {{"]
    if not link:
        lines += [
            "  chain output {",
            f"    type filter hook output priority {PRIORITY}; policy accept;",
        ]
        for match in ways:
            if lose:
                lines.append(
                    f"    {match} meta mark 0 numgen random mod 10000 < {lose} "
                    f"meta mark set {MARK_LOSE:#x}"
                )
        for match in ways:
            if dup:
                # The copy is made while the original carries MARK_COPY and keeps it; the
                # original gets its mark back to 0 after.
                lines.append(
                    f"    {match} meta mark 0 numgen random mod 10000 < {dup} "
                    f"meta mark set {MARK_COPY:#x} dup to 127.0.0.1 device lo meta mark set 0"
                )
        lines.append("  }")
    lines += [
        "  chain input {",
        f"    type filter hook input priority {PRIORITY}; policy accept;",
    ]
    for match in ways:
        if link:
            lines.append(f"    {match} numgen random mod 10000 < {lose} drop")
        else:
            lines.append(f"    {match} meta mark {MARK_LOSE:#x} drop")
    lines += ["  }", "}"]
    return "\n".join(lines) + "\n"


def _iptables_delay(port, queue, match=(), hook="INPUT"):
    rule = list(match) + ["-j", "NFQUEUE", "--queue-num", str(queue), "--queue-bypass"]
    return [
        ["iptables", "-w", "-t", "mangle", "-N", DELAY_CHAIN],
        ["iptables", "-w", "-t", "mangle", "-A", DELAY_CHAIN, "-p", "udp", "--dport", str(port)]
        + rule,
        ["iptables", "-w", "-t", "mangle", "-A", DELAY_CHAIN, "-p", "udp", "--sport", str(port)]
        + rule,
        ["iptables", "-w", "-t", "mangle", "-I", hook, "1", "-j", DELAY_CHAIN],
    ]


def _iptables_undo():
    return [
        ["iptables", "-w", "-t", "mangle", "-D", hook, "-j", DELAY_CHAIN]
        for hook in ("INPUT", "FORWARD")
    ] + [
        ["iptables", "-w", "-t", "mangle", "-F", DELAY_CHAIN],
        ["iptables", "-w", "-t", "mangle", "-X", DELAY_CHAIN],
    ]


def _on(host, argv):
    """argv as run on host (a gravelab.hosts.Host), or here with host None."""
    return list(argv) if host is None else host.command(argv)


def _clear(host):
    """Takes this module's rules away from one namespace (also what an earlier run left)."""
    for argv in [["nft", "delete", "table", "ip", TABLE]] + _iptables_undo():
        subprocess.run(_on(host, argv), capture_output=True, timeout=30)


class _Removable:
    """Something in force until remove(), which is idempotent and also runs at exit or at the
    end of a with block; subclasses undo themselves in _undo()."""

    _removed = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
        return False

    def remove(self):
        if self._removed:
            return
        self._removed = True
        atexit.unregister(self.remove)
        self._undo()

    def _undo(self):
        raise NotImplementedError


class Impairment(_Removable):
    """A condition in force on the loopback of this namespace or on the hosts of a link;
    remove() takes it away: the rules first, then delayq accepts what it holds and exits."""

    def __init__(self, condition, port):
        self.condition = condition
        self.port = port
        self.hosts = []
        self.delayqs = []
        self.summaries = []         # what each delayq said when it ended

    @property
    def delayq_summary(self):
        return "; ".join(self.summaries)

    def _undo(self):
        for host in self.hosts:
            _clear(host)
        for delayq in self.delayqs:
            if delayq.poll() is None:
                delayq.send_signal(signal.SIGTERM)
            try:
                _, err = delayq.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                delayq.kill()
                _, err = delayq.communicate(timeout=10)
            self.summaries.append((err or "").strip())


def apply(
    condition,
    build_dir=None,
    *,
    hosts=(None,),
    port=PORT,
    queue=0,
    seed=None,
    max_seconds=DEFAULT_MAX_SECONDS,
    max_pending=4096,
    match=(),
    hook="INPUT",
):
    """Puts `condition` (a name from CONDITIONS or a Condition) in force for UDP port `port`,
    both directions: on the loopback of this namespace (hosts left out), or on each of the
    hosts of a link (gravelab.hosts.Host; each delays and drops what comes in, so there are
    no duplicates on a link). Returns an Impairment; call .remove() (or use `with`).

    match: more iptables matches that a datagram must meet to be delayed (for example
    ["-m", "u32", "--u32", "28>>16&0xFF=0x81"]: a NAT-PMP mapping's answer, by the opcode in
    the second byte after the UDP header).

    build_dir is where delayq was built (needed only for a condition with delay or jitter);
    host k's delayq gets seed + k. delayq stops by itself after max_seconds, and when the
    thread that called apply() ends (the kernel's parent-death signal goes by thread): call it
    from the main thread, or from one that outlives the impairment. hook="FORWARD" delays what
    a router host passes on instead of what reaches it.
    """
    cond = CONDITIONS[condition] if isinstance(condition, str) else condition
    link = tuple(hosts) != (None,)
    if link and cond.dup_pct > 0:
        raise ImpairError("duplicates are made on the loopback only")
    if not in_private_netns():
        raise ImpairError(
            "refusing to impair the machine's own network namespace: "
            "run in the sandbox (scripts/in-sandbox.sh)"
        )
    for tool in ("nft", "iptables"):
        if shutil.which(tool) is None:
            raise ImpairError(f"{tool} not found (apt-get install nftables iptables)")
    handle = Impairment(cond, port)
    try:
        for k, host in enumerate(hosts):
            _clear(host)
            handle.hosts.append(host)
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
                    cmd += ["--seed", str(seed + k)]
                delayq = subprocess.Popen(
                    _on(host, cmd),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    text=True,
                    preexec_fn=die_with_parent(signal.SIGTERM),
                )
                handle.delayqs.append(delayq)
                ready, _, _ = select.select([delayq.stdout], [], [], READY_TIMEOUT_S)
                line = delayq.stdout.readline() if ready else ""
                if not line.startswith("ready"):
                    raise ImpairError(f"delayq did not start: {line.strip()!r}")
                for argv in _iptables_delay(port, queue, match, hook):
                    _run(_on(host, argv))
            if cond.loss_pct > 0 or cond.dup_pct > 0:
                _run(_on(host, ["nft", "-f", "-"]), stdin=_nft_script(cond, port, link))
    except BaseException:
        handle.remove()
        raise
    atexit.register(handle.remove)
    return handle


class HeldReplies(_Removable):
    """The server's clock replies held back: every datagram from the game's port that opens
    with a clock reply is dropped as it arrives on the loopback of this network namespace, so
    that a client started without arguments stays a client that has had no reply (its clock not
    yet in step with the server's) for as long as a test needs. remove() lets them through
    again; also a context manager."""

    TABLE = "gravelock_hold_replies"

    def __init__(self, port=PORT):
        if not in_private_netns():
            raise ImpairError("refusing to hold datagrams in what looks like the machine's own "
                              "network namespace: run this in a sandbox")
        # The datagram's first field, a 16-bit section code, just after the 8-byte UDP header.
        _run(["nft", "-f", "-"], stdin="""table ip %s {
    chain arriving {
        type filter hook input priority %d; policy accept;
        udp sport %d @th,64,16 %d drop
    }
}
""" % (self.TABLE, PRIORITY, port, TIME_SYNC))
        atexit.register(self.remove)

    def _undo(self):
        _run(["nft", "delete", "table", "ip", self.TABLE])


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
