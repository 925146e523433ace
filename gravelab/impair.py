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

Refuses to touch a network namespace that looks like the machine's own. The commands below
run in the sandbox (gravelab.sandbox), entering one of their own when they are started
outside any private network namespace.

API:
    h = impair.apply("wifi", build_dir)      # or a Condition(...)
    ...
    h.remove()                               # or: with impair.apply(...) as h: ...
    impair.measure("wifi", build_dir)        # measured loss/dup/delay/jitter per direction

CLI (python3 -m gravelab.impair ..., from the project root):
    list
    run CONDITION --build-dir DIR [--seed S] -- CMD ARGS...   apply, run CMD, remove
    hold CONDITION --build-dir DIR [--seconds N]              apply until SIGTERM/SIGINT/N s
    measure [CONDITION...] --build-dir DIR [--count 1000] [--rate 60] [--json]
"""

import argparse
import atexit
import json
import math
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import time
from dataclasses import asdict, dataclass

from gravelab.constants import GAME_PORT as PORT
from gravelab import sandbox
from gravelab.sandbox import die_with_parent, in_private_netns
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


# ---------------------------------------------------------------------------------------
# Measurement: a sender/receiver pair through the impaired port, both directions at once.

# magic, direction, sequence number, send time (ns, CLOCK_MONOTONIC)
_PROBE = struct.Struct("!4sBIq")
_MAGIC = b"GLIM"
_PROBE_SIZE = 48  # about the size of a game datagram


def _percentile(sorted_values, p):
    if not sorted_values:
        return math.nan
    k = (len(sorted_values) - 1) * p / 100.0
    lo, hi = math.floor(k), math.ceil(k)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def _summarise(sent, arrivals):
    seqs = [s for s, _ in arrivals]
    unique = len(set(seqs))
    delays = sorted(d for _, d in arrivals)
    reordered = 0
    highest = -1
    for s in seqs:
        if s < highest:
            reordered += 1
        highest = max(highest, s)
    return {
        "sent": sent,
        "received": len(arrivals),
        "unique": unique,
        "loss_pct": 100.0 * (sent - unique) / sent if sent else math.nan,
        "dup_pct": 100.0 * (len(arrivals) - unique) / unique if unique else math.nan,
        "delay_mean_ms": statistics.fmean(delays) if delays else math.nan,
        "delay_stdev_ms": statistics.pstdev(delays) if len(delays) > 1 else math.nan,
        "delay_min_ms": delays[0] if delays else math.nan,
        "delay_max_ms": delays[-1] if delays else math.nan,
        # Half the spread between the 1st and 99th percentiles: about the ± of a uniform jitter.
        "jitter_pm_ms": (_percentile(delays, 99) - _percentile(delays, 1)) / 2,
        "reordered_pct": 100.0 * reordered / len(arrivals) if arrivals else math.nan,
    }


def measure_traffic(count=1000, rate=60.0, port=PORT, drain_s=1.5, max_seconds=120.0):
    """Sends `count` datagrams each way between 127.0.0.1:port and an ephemeral port at
    `rate` a second, and returns {"to_server": stats, "to_client": stats}."""
    if not (1 <= count <= 100000 and 0 < rate <= 10000):
        raise ValueError("count must be in 1..100000 and rate in (0, 10000]")
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        server.bind(("127.0.0.1", port))
        client.bind(("127.0.0.1", 0))
        server.setblocking(False)
        client.setblocking(False)
        server_addr = server.getsockname()
        client_addr = client.getsockname()
        padding = b"\0" * (_PROBE_SIZE - _PROBE.size)
        arrivals = {0: [], 1: []}  # 0: to the server, 1: to the client
        sent = 0
        send_errors = 0
        interval_ns = int(1e9 / rate)
        start = time.monotonic_ns()
        hard_stop = start + int(max_seconds * 1e9)
        next_send = start
        drain_until = None
        while True:
            now = time.monotonic_ns()
            if now >= hard_stop:
                break
            if sent < count and now >= next_send:
                for direction, sock, dest in ((0, client, server_addr), (1, server, client_addr)):
                    payload = _PROBE.pack(_MAGIC, direction, sent, time.monotonic_ns()) + padding
                    try:
                        sock.sendto(payload, dest)
                    except OSError:
                        send_errors += 1
                sent += 1
                next_send += interval_ns
                if sent == count:
                    drain_until = time.monotonic_ns() + int(drain_s * 1e9)
            if drain_until is not None and now >= drain_until:
                break
            wake = next_send if sent < count else drain_until
            timeout = max(0.0, (wake - time.monotonic_ns()) / 1e9)
            readable, _, _ = select.select([server, client], [], [], timeout)
            for sock in readable:
                for _ in range(1000):
                    try:
                        data = sock.recv(2048)
                    except BlockingIOError:
                        break
                    got = time.monotonic_ns()
                    if len(data) != _PROBE_SIZE:
                        continue  # not ours (a sprayer may share the port)
                    magic, direction, seq, sent_ns = _PROBE.unpack_from(data)
                    if magic == _MAGIC and direction in arrivals and seq < sent:
                        arrivals[direction].append((seq, (got - sent_ns) / 1e6))
        result = {
            "to_server": _summarise(sent, arrivals[0]),
            "to_client": _summarise(sent, arrivals[1]),
        }
        result["send_errors"] = send_errors
        return result
    finally:
        server.close()
        client.close()


def measure(condition, build_dir=None, count=1000, rate=60.0, port=PORT, seed=None):
    cond = CONDITIONS[condition] if isinstance(condition, str) else condition
    with apply(cond, build_dir, port=port, seed=seed) as handle:
        drain = (cond.delay_ms + cond.jitter_ms) / 1000.0 + 1.0
        result = measure_traffic(count=count, rate=rate, port=port, drain_s=drain)
    result["condition"] = asdict(cond)
    result["delayq"] = handle.delayq_summary
    return result


# ---------------------------------------------------------------------------------------
# CLI


def _print_table(results):
    head = (
        f"{'condition':9} {'direction':9} {'sent':>5} {'loss%':>6} {'dup%':>6} "
        f"{'delay ms':>9} {'± ms':>6} {'sd ms':>6} {'min':>6} {'max':>6} {'reord%':>6}"
    )
    print(head)
    for res in results:
        name = res["condition"]["name"]
        for direction in ("to_server", "to_client"):
            s = res[direction]
            print(
                f"{name:9} {direction:9} {s['sent']:5d} {s['loss_pct']:6.1f} {s['dup_pct']:6.1f} "
                f"{s['delay_mean_ms']:9.1f} {s['jitter_pm_ms']:6.1f} {s['delay_stdev_ms']:6.1f} "
                f"{s['delay_min_ms']:6.1f} {s['delay_max_ms']:6.1f} {s['reordered_pct']:6.1f}"
            )


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    cmd = []
    if "--" in argv:  # run's command: everything after the first --
        cut = argv.index("--")
        argv, cmd = argv[:cut], argv[cut + 1 :]
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("list", help="list the conditions")

    def common(p):
        p.add_argument("--build-dir", default=os.environ.get("GRAVELOCK_BUILD_DIR", "build"))
        p.add_argument("--port", type=int, default=PORT)
        p.add_argument("--seed", type=int, default=None, help="seed for delayq's jitter")

    p_run = sub.add_parser("run", help="apply CONDITION, run a command, remove")
    p_run.add_argument("condition", choices=sorted(CONDITIONS))
    common(p_run)

    p_hold = sub.add_parser("hold", help="apply CONDITION until SIGTERM/SIGINT or --seconds")
    p_hold.add_argument("condition", choices=sorted(CONDITIONS))
    common(p_hold)
    p_hold.add_argument("--seconds", type=float, default=600.0)

    p_meas = sub.add_parser("measure", help="measure loss/dup/delay/jitter under conditions")
    p_meas.add_argument("conditions", nargs="*", default=list(CONDITIONS))
    common(p_meas)
    p_meas.add_argument("--count", type=int, default=1000)
    p_meas.add_argument("--rate", type=float, default=60.0)
    p_meas.add_argument("--json", action="store_true")

    args = parser.parse_args(argv)
    if args.command == "list":
        for c in CONDITIONS.values():
            print(
                f"{c.name:6} loss {c.loss_pct:g}% dup {c.dup_pct:g}% "
                f"delay {c.delay_ms:g} ms ±{c.jitter_ms:g} ms  ({c.description})"
            )
        return 0
    if not in_private_netns():
        sandbox.enter()

    if args.command == "run":
        if not cmd:
            parser.error("run needs a command after --")
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # so that `with` cleans up
        with apply(args.condition, args.build_dir, port=args.port, seed=args.seed):
            return subprocess.call(cmd)

    if args.command == "hold":
        stop = []
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, lambda *_: stop.append(1))
        with apply(args.condition, args.build_dir, port=args.port, seed=args.seed) as h:
            print(f"impair: {args.condition} in force", flush=True)
            deadline = time.monotonic() + args.seconds
            while not stop and time.monotonic() < deadline:
                time.sleep(0.1)
        print(f"impair: removed ({h.delayq_summary})", flush=True)
        return 0

    if args.command == "measure":
        unknown = [c for c in args.conditions if c not in CONDITIONS]
        if unknown:
            parser.error(f"unknown conditions: {unknown}")
        results = []
        for name in args.conditions:
            results.append(
                measure(name, args.build_dir, count=args.count, rate=args.rate,
                        port=args.port, seed=args.seed)
            )  # fmt: skip
        if args.json:
            print(json.dumps(results, indent=1))
        else:
            _print_table(results)
        return 0
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ImpairError as e:
        print(f"impair: {e}", file=sys.stderr)
        sys.exit(1)
