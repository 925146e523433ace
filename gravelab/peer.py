"""A peer of ours: a UDP socket on 127.0.0.1 that plays one side of a match against a copy.

    peer = Peer(GAME_PORT)              # takes the game's port: we are the server
    side = ServerSide(peer)             # what we send, built from what we heard
    peer.stream(side.build, port=side.client_port)

    peer = Peer(0)                      # an ephemeral port: we are a client
    side = ClientSide(request_every=3.0)
    peer.stream(side.build)
"""

import socket
import threading
import time

from gravelab import wire
from gravelab.constants import FULL_HEALTH, GAME_PORT, REQUEST_PERIOD
from gravelab.traffic import Datagram, Log


class Peer(Log):
    """Records every datagram it receives, with arrival times (a Log)."""

    def __init__(self, port=0, sock=None):
        """A socket on 127.0.0.1 (port 0: one the system picks), or the bound sock given."""
        super().__init__()
        if sock is None:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind(("127.0.0.1", port))
        self.sock = sock
        self.address, self.port = self.sock.getsockname()[:2]
        self.sock.settimeout(0.1)
        self.sent = 0
        self._stop = threading.Event()
        self._streamer = None
        self._thread = threading.Thread(target=self._receive_loop, daemon=True)
        self._thread.start()

    def _receive_loop(self):
        while not self._stop.is_set():
            try:
                data, (address, port) = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            self.add(Datagram(time.monotonic(), port, self.port, data, None, address,
                              self.address))

    def send(self, data, port=GAME_PORT):
        self.sock.sendto(data, ("127.0.0.1", port))
        self.sent += 1

    def recv(self, index, timeout):
        """The datagram at log position index, waiting for it up to timeout; None if none."""
        return self.wait_for(lambda d: True, index, timeout)

    def stream(self, build, port=GAME_PORT, interval=1 / 30):
        """Sends build() (bytes, or None to skip) every interval seconds from a thread, to
        port (or to port() when it is callable; None skips)."""
        def send_one():
            data = build()
            to = port() if callable(port) else port
            if data is not None and to is not None:
                self.send(data, to)

        self._every(interval, send_one)

    def _every(self, interval, send_one):
        """Runs send_one every interval seconds from a thread until stop_stream; a send that
        fails is passed over."""
        self.stop_stream()
        stop = threading.Event()

        def run():
            next_time = time.monotonic()
            while not stop.is_set():
                try:
                    send_one()
                except OSError:
                    pass
                next_time += interval
                stop.wait(max(0.0, next_time - time.monotonic()))

        thread = threading.Thread(target=run, daemon=True)
        self._streamer = (stop, thread)
        thread.start()

    def stop_stream(self):
        if self._streamer:
            stop, thread = self._streamer
            stop.set()
            thread.join(2)
            self._streamer = None

    def close(self):
        self.stop_stream()
        self._stop.set()
        self._thread.join(2)
        self.sock.close()


class HostPeer(Peer):
    """A UDP socket of ours on a host the test made (anything with call(fn) that runs fn in
    its network namespace), bound to one of its addresses: records what it receives, and sends
    only where `allowed(address)` lets it (it raises otherwise)."""

    def __init__(self, host, address, port, allowed):
        def bind():
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((address, port))
            return sock

        self.allowed = allowed
        super().__init__(sock=host.call(bind))

    def send(self, data, to, port=GAME_PORT):
        self.allowed(to)
        self.sock.sendto(data, (to, port))
        self.sent += 1

    def stream(self, build, to, port=GAME_PORT, interval=1 / 30):
        """Sends build() (bytes, or None to skip) to to:port every interval seconds."""
        self.allowed(to)

        def send_one():
            data = build()
            if data is not None:
                self.send(data, to, port)

        self._every(interval, send_one)


def still(x, y, rotation):
    """A soldier that stands: a motion for the sides below."""
    return lambda t: (x, y, rotation)


class ServerSide:
    """Our side as the server: its soldier (motion(t) gives (x, y, rotation) at t seconds),
    stamped with its own clock in milliseconds, sent to the port the client last sent from;
    with answer set, every clock request heard is answered, oldest first, one a datagram."""

    def __init__(self, peer, motion=still(0.0, 0.0, 180.0), answer=True):
        self.peer = peer
        self.motion = motion
        self.answer = answer
        self.health_for_game = FULL_HEALTH
        self.t0 = time.monotonic()
        self.answered = []          # (client time, server time, when)
        self._port = None
        self._pending = []
        self._heard = set()
        self._scanned = 0
        self._lock = threading.Lock()

    def stamp(self):
        return int((time.monotonic() - self.t0) * 1000)

    def client_port(self):
        return self._port

    def place(self, position, rotation=180.0):
        self.motion = still(float(position[0]), float(position[1]), rotation)

    def build(self):
        with self._lock:
            log = self.peer.since(self._scanned)
            self._scanned += len(log)
            for d in log:
                self._port = d.src_port
                c = wire.decode_client(d.data, lenient=True)
                if c is not None and c.request is not None and c.request not in self._heard:
                    self._heard.add(c.request)
                    if self.answer:
                        self._pending.append(c.request)
            if self._port is None:
                return None
            stamp = self.stamp()
            reply = None
            if self._pending:
                reply = (self._pending.pop(0), stamp)
                self.answered.append(reply + (time.monotonic(),))
            x, y, rotation = self.motion(time.monotonic() - self.t0)
            return wire.encode_server(stamp, x, y, rotation, self.health_for_game, (), reply)


class ClientSide:
    """Our side as a client: its soldier (motion(t)), its bullets (bullets(t), a list of
    (x, y, rotation)), the health it counts for the server's soldier, and a clock request
    (milliseconds of its own clock) in one datagram every request_every seconds (None: never).
    With net_play, each datagram ends with network play's section (match 1, stamped with its
    clock), as a network client's does."""

    def __init__(self, motion=still(30.0, 470.0, 0.0), bullets=lambda t: [],
                 request_every=REQUEST_PERIOD, net_play=False):
        self.net_play = net_play
        self.motion = motion
        self.bullets = bullets
        self.request_every = request_every
        self.health_for_game = FULL_HEALTH
        self.requests = []
        self.t0 = time.monotonic()
        self._next_request = request_every
        self._lock = threading.Lock()

    def place(self, position, rotation=0.0):
        self.motion = still(float(position[0]), float(position[1]), rotation)

    def build(self):
        with self._lock:
            t = time.monotonic() - self.t0
            request = None
            if self.request_every is None:
                self._next_request = None
            elif self._next_request is None:        # asking again from now on
                self._next_request = t + self.request_every
            elif t >= self._next_request:
                request = int(t * 1000)
                self.requests.append(request)
                self._next_request = t + self.request_every
            x, y, rotation = self.motion(t)
            net_play = wire.NetPlay(1, int(t * 1000)) if self.net_play else None
            return wire.encode_client(x, y, rotation, self.health_for_game, self.bullets(t),
                                      request, net_play=net_play)
