"""Two real copies side by side, what crossed the loopback between them, and drivers that
play the soldiers.

  Match: a server and a client (in either order), windows apart, with the loopback watched;
  Driver: moves the pointer between the two windows, holding keys and the left button, so
    that both soldiers walk and fire while they stay on screen and out of each other's line
    of fire;
  Walker: keeps one soldier walking to and fro with the keys held, steered by where it is;
  readers of what crossed: finite numbers, clock requests and replies, and which request
    each reply answers.
"""

import math
import time

from gravelab import drills, wire
from gravelab.constants import (CLIENT_AT, EXIT_PROMPT, FIRST_REPLY_WITHIN, GAME_PORT, PARK,
                                SERVER_AT)
from gravelab.suite import check, until


class Match:
    """A server and a client, windows side by side, with what crosses between them watched
    (on one host here; hosts.LinkMatch is the same across two).

    sent: Observer of port 4444 (or the log given); arrived: Arrivals (None with
    arrivals=False); server_feed and client_feed: each copy's own reports, from what it sends
    (the client's once client_port is known, after start())."""

    def __init__(self, lab, arrivals=True, sent=None):
        self.lab = lab
        lab.pointer(*PARK)
        self.sent = sent if sent is not None else lab.observer(GAME_PORT)
        self.arrived = lab.arrivals() if arrivals else None
        self.server = self.client = None
        self.client_port = None
        self.client_window_at = None      # when the client's window appeared
        self.server_feed = drills.Feed(self.sent, drills.server_report,
                                       accept=self.is_server_send)
        self.client_feed = drills.Feed(self.sent, drills.client_report,
                                       accept=self.is_client_send)

    def start(self, timeout=15, client_first=False, between=0.0, close_stdin=True):
        """Starts both copies (the server first, unless client_first), `between` seconds
        apart, and waits until each has sent to the other."""
        lab = self.lab
        for role in ("c", "s") if client_first else ("s", "c"):
            game = lab.start_game(role, close_stdin=close_stdin)
            game.move(*(SERVER_AT if role == "s" else CLIENT_AT))
            if role == "s":
                self.server = game
            else:
                self.client = game
                self.client_window_at = time.monotonic()
            if not (self.server and self.client):
                time.sleep(between)

        def talking():
            first = self.sent.latest(lambda p: p.dst_port == GAME_PORT)
            if first is not None:
                self.client_port = first.src_port
            return self.client_port is not None and self.sent.latest(self.is_server_send)

        until(talking, timeout, "the two copies talk to each other")
        return self

    def is_client_send(self, p):
        return p.src_port == self.client_port and p.dst_port == GAME_PORT

    def is_server_send(self, p):
        return p.src_port == GAME_PORT and p.dst_port == self.client_port

    def games(self):
        return (("server", self.server), ("client", self.client))

    def check_running(self):
        """Both copies still run."""
        for role, game in self.games():
            check(game.running(), "the %s exited with status %s;\n%s"
                  % (role, game.proc.returncode, game.describe()))

    def check_sent(self, packets):
        """Every datagram among packets that either copy sent reads, and every position and
        rotation in it is finite: the client's from its port, the server's from 4444 to
        whatever port it answers."""
        problems = (finite_problems([p for p in packets if p.src_port == self.client_port],
                                    wire.decode_client)
                    + finite_problems([p for p in packets if p.src_port == GAME_PORT],
                                      wire.decode_server))
        check(not problems, "\n".join(problems))

    def replies(self):
        """[(time, (client time, server time), stamp)] of the server's clock replies to the
        client seen so far."""
        return replies(d for d in self.sent.since(0) if self.is_server_send(d))

    def first_replies(self, within=FIRST_REPLY_WITHIN):
        """replies() once there is one, waiting until `within` seconds after the client's
        window appeared; [] when none came by then."""
        return until(self.replies, max(0.0, self.client_window_at + within - time.monotonic()))

    def close_cases(self, suite):
        """A case for each copy: closing its window ends it with status 0."""
        for role, game in self.games():
            with suite.case("closing the %s's window ends it with status 0" % role):
                problem = game.close_and_exit()
                check(problem is None, problem)


def close_after_enter_cases(suite, games):
    """A case for each game (with its console open): closing its window brings the exit
    prompt, and the copy waits for Enter, then exits 0."""
    for game in games:
        with suite.case("closing the %s's window waits for Enter, then it exits 0" % game.name):
            game.close_window()
            check(game.wait_output(EXIT_PROMPT, 10), "no exit prompt: %r" % game.stdout[-300:])
            check(game.wait_exit(0.5) is None, "exited without waiting for Enter")
            game.write("\n")
            status = game.wait_exit(10)
            check(status == 0, "exit status %s; %s" % (status, game.describe()))


# ---------------------------------------------------------------------------------------------
# Reading what the copies sent


def finite_problems(packets, decode, limit=5):
    """Datagrams among packets that do not decode, or that carry a position or rotation (of
    the soldier or of a bullet) that is not finite; at most `limit` descriptions."""
    problems = []
    for p in packets:
        try:
            d = decode(p.data)
        except wire.WireError as e:
            problems.append("malformed datagram %d -> %d: %s" % (p.src_port, p.dst_port, e))
        else:
            numbers = [d.x, d.y, d.rotation] + [v for b in d.bullets for v in b[-3:]]
            if not all(math.isfinite(v) for v in numbers):
                problems.append("non-finite numbers %d -> %d: %s"
                                % (p.src_port, p.dst_port, p.data.hex(" ")))
        if len(problems) >= limit:
            break
    return problems


def requests_sent(packets):
    """[(time, client time)] of the clock requests among client datagrams."""
    out = []
    for p in packets:
        c = wire.decode_client(p.data, lenient=True)
        if c is not None and c.request is not None:
            out.append((p.time, c.request))
    return out


def replies(packets):
    """[(time, (client time, server time), stamp)] of the clock replies among server
    datagrams."""
    out = []
    for p in packets:
        s = wire.decode_server(p.data, lenient=True)
        if s is not None and s.reply is not None:
            out.append((p.time, s.reply, s.stamp))
    return out


def unanswered(requests, answers, within):
    """The requests [(time, client time)] that no reply among answers (as replies() gives
    them) echoes within `within` seconds of the request."""
    return [(t, ms) for t, ms in requests
            if not any(r[0] == ms and t <= at <= t + within for at, r, _ in answers)]


# ---------------------------------------------------------------------------------------------
# Playing


class Driver:
    """Plays both soldiers: one window at a time, keys and the left button pressed while the
    pointer is parked outside both windows, then the pointer warped into the window for a
    while, back out, and the keys released (so no frame sees a half-made move).

    Each soldier patrols left and right inside a band of rows of its own (the server's in
    the upper part of the window, the client's in the lower part), steered by the position it
    reports, and aims away from the other band, so that bullets fly but do not hit and both
    soldiers keep firing the whole match. fire=False walks without firing.

    match: a Match, or anything with its attributes sent, server, client (a copy missing is
    None: then only the other one is played) and is_client_send.
    """

    BANDS = {"s": (70, 170), "c": (330, 430)}     # rows where each soldier patrols
    AIM_ROW = {"s": 5, "c": 495}                   # aim up for the server, down for the client
    LEFT, RIGHT = 150, 350                         # turning points (a step walks ~100 px)

    def __init__(self, lab, match, dwell=0.35, fire=True):
        self.lab = lab
        self.match = match
        self.dwell = dwell
        self.fire = fire
        self.heading = {"s": "d", "c": "a"}
        self.turn = 0
        self.steps = 0
        self.aim_offset = 0
        self.roles = [r for r, g in (("s", match.server), ("c", match.client)) if g is not None]

    def _latest(self, role):
        """What the copy last sent of its own soldier (the server: to whichever port)."""
        m = self.match
        if role == "s":
            p = m.sent.latest(lambda p: p.src_port == GAME_PORT and p.dst_port != GAME_PORT)
            decode = drills.server_report
        else:
            p = m.sent.latest(m.is_client_send)
            decode = drills.client_report
        try:
            return decode(p) if p is not None else None
        except (wire.WireError, AssertionError):
            return None

    def _keys(self, role, report):
        keys = []
        if report is not None:
            if report.x < self.LEFT:
                self.heading[role] = "d"
            elif report.x > self.RIGHT:
                self.heading[role] = "a"
            top, bottom = self.BANDS[role]
            if report.y < top:
                keys.append("s")
            elif report.y > bottom:
                keys.append("w")
        keys.append(self.heading[role])
        return keys

    def step(self, role):
        game = self.match.server if role == "s" else self.match.client
        report = self._latest(role)
        keys = self._keys(role, report)
        x = report.x if report is not None else 250
        self.aim_offset = (self.aim_offset + 37) % 200
        aim = (int(min(490, max(10, x - 100 + self.aim_offset))), self.AIM_ROW[role])
        lab = self.lab
        lab.keydown(*keys)
        if self.fire:
            lab.mousedown()
        try:
            game.pointer(*aim)
            time.sleep(self.dwell)
        finally:
            lab.pointer(*PARK)
            if self.fire:
                lab.mouseup()
            lab.keyup(*keys)
        self.steps += 1

    def spread(self, timeout=20):
        """Walks the two soldiers, without firing, from the centre where both start (one on
        top of the other) into their bands, so that no shot hits."""
        fire, self.fire = self.fire, False
        try:
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                placed = 0
                for role in self.roles:
                    report = self._latest(role)
                    top, bottom = self.BANDS[role]
                    if report is not None and top <= report.y <= bottom:
                        placed += 1
                    else:
                        self.step(role)
                if placed == len(self.roles):
                    return
            raise AssertionError("the soldiers did not reach their places in %ds" % timeout)
        finally:
            self.fire = fire

    def play(self, seconds, every=None):
        """Alternates between the two copies for `seconds`; calls every() after each step
        (a falsy result ends the play early). Returns the number of steps."""
        end = time.monotonic() + seconds
        games = [g for g in (self.match.server, self.match.client) if g is not None]
        while time.monotonic() < end:
            role = self.roles[self.turn % len(self.roles)]
            self.turn += 1
            if not all(g.running() for g in games):
                break
            self.step(role)
            if every is not None and not every():
                break
        return self.steps


class Walker:
    """Keeps one soldier walking to and fro with the keys held (the pointer stays where the
    caller put it), steered by where the game says it is: up to y <= top first, then right
    until x >= right, left until x <= left, and so on."""

    def __init__(self, sandbox, left=100, right=250, top=110):
        self.sb = sandbox
        self.left, self.right, self.top = left, right, top
        self.direction = "a"

    def steer(self, position):
        """Presses the keys for the next stretch; returns whether the soldier is on its row."""
        if position is None:
            return False
        x, y = position
        if y > self.top:
            self.sb.keydown("w")
        else:
            self.sb.keyup("w")
        if self.direction == "a" and x <= self.left:
            self.direction = "d"
        elif self.direction == "d" and x >= self.right:
            self.direction = "a"
        self.sb.keyup("d" if self.direction == "a" else "a")
        self.sb.keydown(self.direction)
        return y <= self.top

    def stop(self):
        self.sb.keyup("w", "a", "d")
