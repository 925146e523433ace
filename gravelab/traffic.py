"""A time-stamped log of datagrams, shared by our peers and the loopback observers."""

import threading
import time
from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class Datagram:
    time: float                 # time.monotonic() when it was seen
    src_port: int
    dst_port: int
    data: bytes
    ip_id: Optional[int] = None     # the IP identification, where the observer sees it
    src: str = ""               # the IPv4 addresses, where known
    dst: str = ""


class Log:
    """Datagrams in the order they were seen, appended from a thread; the readers take a
    snapshot. mark() is the index of the next one to come."""

    def __init__(self):
        self.log = []
        self._cond = threading.Condition()

    def add(self, datagram):
        with self._cond:
            self.log.append(datagram)
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.log)

    def since(self, index=0):
        with self._cond:
            return list(self.log[index:])

    def between(self, t0, t1):
        with self._cond:
            return [d for d in self.log if t0 <= d.time < t1]

    def latest(self, accept):
        """The newest datagram for which accept(datagram) holds, or None."""
        with self._cond:
            for d in reversed(self.log):
                if accept(d):
                    return d
        return None

    def wait_for(self, predicate=lambda d: True, index=0, timeout=5.0):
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


def unique(datagrams):
    """The datagrams without the copies an impairment made (same ports, IP id and bytes)."""
    seen = set()
    out = []
    for d in datagrams:
        key = (d.src_port, d.dst_port, d.ip_id, d.data)
        if key not in seen:
            seen.add(key)
            out.append(d)
    return out


def longest_gap(times, start, end):
    """Longest time without an event between start and end (both ends count)."""
    points = [start] + sorted(t for t in times if start <= t <= end) + [end]
    return max(b - a for a, b in zip(points, points[1:]))
