"""Everything that crosses the loopback of the private network namespace.

  Observer: every UDP datagram as it is sent (a raw packet socket on lo, which sees a datagram
    before any impairment drops or delays it), with its IP identification, so that a copy made
    by an impairment can be told from a datagram sent twice;
  Arrivals: every datagram of port 4444 as it is delivered (an nftables log rule on the input
    hook after the impairment's rules, read over NFLOG netlink): what the receiving copy gets,
    and when.
Both are Logs of traffic.Datagram.
"""

import os
import socket
import struct
import subprocess
import threading
import time

from gravelab.constants import GAME_PORT
from gravelab.traffic import Datagram, Log

ETH_P_IP = 0x0800
ETH_P_IPV6 = 0x86DD
PACKET_OUTGOING = 4


def parse_ip_udp(packet, when):
    """The Datagram of an IPv4 UDP packet, or of an IPv6 one whose UDP header follows the
    fixed header (the game's never carry extension headers), or None. IPv6 has no
    identification: ip_id is None."""
    if len(packet) >= 48 and packet[0] >> 4 == 6 and packet[6] == socket.IPPROTO_UDP:
        src_port, dst_port, length = struct.unpack_from(">HHH", packet, 40)
        return Datagram(when, src_port, dst_port, bytes(packet[48:40 + length]), None,
                        socket.inet_ntop(socket.AF_INET6, bytes(packet[8:24])),
                        socket.inet_ntop(socket.AF_INET6, bytes(packet[24:40])))
    if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != socket.IPPROTO_UDP:
        return None
    ihl = (packet[0] & 0x0F) * 4
    ip_id = struct.unpack_from(">H", packet, 4)[0]
    src_port, dst_port, length = struct.unpack_from(">HHH", packet, ihl)
    return Datagram(when, src_port, dst_port, bytes(packet[ihl + 8:ihl + length]), ip_id,
                    socket.inet_ntoa(packet[12:16]), socket.inet_ntoa(packet[16:20]))


class _Watcher(Log):
    """A Log filled by a thread; stop() ends it."""

    def __init__(self, port):
        super().__init__()
        self.port = port
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _take(self, packet):
        d = parse_ip_udp(packet, time.monotonic())
        if d is not None and (self.port is None or self.port in (d.src_port, d.dst_port)):
            self.add(d)

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(2)


class Observer(_Watcher):
    """UDP datagrams on lo as they leave their sender (all of them, or those of one port);
    protocol=ETH_P_IPV6 for those over IPv6."""

    def __init__(self, port=None, interface="lo", protocol=ETH_P_IP, buffer=4 << 20):
        super().__init__(port)
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(protocol))
        self.sock.bind((interface, protocol))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
        self.sock.settimeout(0.1)
        self._thread.start()

    def _keeps(self, address):
        # Each datagram passes lo twice, going out and coming in; the incoming pass is
        # seen before the input hook, where an impairment drops and delays.
        return address[2] != PACKET_OUTGOING

    def _loop(self):
        while not self._stop.is_set():
            try:
                packet, address = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            if self._keeps(address):
                self._take(packet)

    def stop(self):
        super().stop()
        self.sock.close()


class Arrivals(_Watcher):
    """Datagrams of port 4444 as they are delivered: logged by an nftables rule on the input
    hook at a priority after every impairment rule (loss at -300, delay queue at -150), and
    read from NFLOG group GROUP. A datagram that the impairment drops never shows; a delayed
    one shows when it is let go."""

    TABLE = "gravelab_arrivals"
    GROUP = 44
    PRIORITY = 100
    _NFNL_SUBSYS_ULOG = 4
    _MSG_PACKET = 0
    _MSG_CONFIG = 1
    _CFG_CMD, _CFG_MODE, _CFG_QTHRESH = 1, 2, 4
    _CMD_BIND, _CMD_PF_BIND = 1, 3
    _COPY_PACKET = 2
    _ATTR_PAYLOAD = 9
    _NLM_F_REQUEST, _NLM_F_ACK = 1, 4
    _NLMSG_ERROR = 2

    def __init__(self, port=GAME_PORT):
        super().__init__(port)
        self.overruns = 0
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 12)  # NETLINK_NETFILTER
        self.sock.bind((0, 0))
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
        except OSError:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.settimeout(5)
        self._config(socket.AF_INET, 0, self._CFG_CMD, bytes([self._CMD_PF_BIND]))
        self._config(0, self.GROUP, self._CFG_CMD, bytes([self._CMD_BIND]))
        self._config(0, self.GROUP, self._CFG_MODE, struct.pack(">IBB", 2048,
                                                                 self._COPY_PACKET, 0))
        self._config(0, self.GROUP, self._CFG_QTHRESH, struct.pack(">I", 1))
        rules = "\n".join([
            "table ip %s {" % self.TABLE,
            "  chain input {",
            "    type filter hook input priority %d; policy accept;" % self.PRIORITY,
            "    udp dport %d log group %d" % (port, self.GROUP),
            "    udp sport %d log group %d" % (port, self.GROUP),
            "  }",
            "}", ""])
        self.clear()
        result = subprocess.run(["nft", "-f", "-"], input=rules, text=True,
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError("nft: %s" % result.stderr.strip())
        self.sock.settimeout(0.1)
        self._thread.start()

    def _config(self, family, group, attr, value):
        body = struct.pack("BBH", family, 0, socket.htons(group))
        body += struct.pack("HH", 4 + len(value), attr) + value
        body += b"\0" * (-len(body) % 4)
        kind = (self._NFNL_SUBSYS_ULOG << 8) | self._MSG_CONFIG
        self.sock.send(struct.pack("IHHII", 16 + len(body), kind,
                                   self._NLM_F_REQUEST | self._NLM_F_ACK, 0, 0) + body)
        reply = self.sock.recv(65535)
        _, kind, _, _, _ = struct.unpack_from("IHHII", reply)
        if kind == self._NLMSG_ERROR:
            error = struct.unpack_from("i", reply, 16)[0]
            if error:
                raise OSError(-error, "NFLOG configuration refused: %s" % os.strerror(-error))

    def _loop(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError as e:
                if e.errno == 105:  # ENOBUFS: the kernel dropped log messages
                    self.overruns += 1
                    continue
                return
            at = 0
            while at + 16 <= len(data):
                length, kind = struct.unpack_from("IH", data, at)
                if length < 16:
                    break
                if kind == (self._NFNL_SUBSYS_ULOG << 8) | self._MSG_PACKET:
                    attr = at + 20
                    while attr + 4 <= at + length:
                        alen, atype = struct.unpack_from("HH", data, attr)
                        if alen < 4:
                            break
                        if atype & 0x3FFF == self._ATTR_PAYLOAD:
                            self._take(data[attr + 4:attr + alen])
                        attr += (alen + 3) & ~3
                at += (length + 3) & ~3

    @classmethod
    def clear(cls):
        """Takes away the log rule (also one that an earlier run left behind)."""
        subprocess.run(["nft", "delete", "table", "ip", cls.TABLE], capture_output=True,
                       timeout=30)

    def stop(self):
        super().stop()
        self.clear()
        self.sock.close()
