"""Only the friend with the code: a server hosting over the internet reads only datagrams that
prove its join code, and its client only the server's.

    test_code.py [--build DIR] [--source DIR]

In the namespaces of test_internet.py (a home behind a router running miniupnpd, the internet
beyond it, a second home behind a second router; nothing is sent anywhere else), a server
started with --server --internet shows its code in its window and at the end of its join
lines. A stranger on the internet floods its port with well-formed datagrams before and while a
player with the code plays; a raw socket forges datagrams from the player's own address and
port; the player's captured datagrams are sent again after it was killed. None of them takes
the slot, moves or fells a soldier, or gets anything back. A player with a wrong code is told
so, and so is the host; a fake server without the code, answering a player, is not read.
"""

import re
import threading
import time

from gravelab import router, sandbox, sight, wire
from gravelab.constants import (GAME_PORT, HOME, INTERNET_PLAYER, PARK, ROUTER2_OUTSIDE,
                                ROUTER_OUTSIDE)
from gravelab.hosts import LinkObserver
from gravelab.picture import Backdrop
from gravelab.suite import Suite, check, until

CODE_LINE = re.compile(r"--code ([2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4})\n")
JOINED = "A player joined from %s:%d\n"
LEFT = "The other player has left; waiting for a player\n"
WRONG_CODE_SERVER = "A player at %s:%d tried a wrong code\n"
WRONG_CODE_CLIENT = "The server at %s:%d did not accept the code\n"
REACHED = "Reached the server at"
CODE_BAND = (0, 470, 200, 30)   # where the host's window shows the code
FORGED_AT = (13, 13)            # where forged datagrams would put the player's soldier
GONE_SLACK = 0.5                # s beyond the 1.5 s of silence for the host to notice


def band_pixels(lab, game, band):
    grab = lab.screen.grab(game.wid, band)
    check(grab is not None, "the %s's window could not be read" % game.name)
    return len(Backdrop(lab.source, band).drawn(grab.rgb))


def client_port_of(server):
    until(lambda: re.search(r"A player joined from %s:(\d+)" % INTERNET_PLAYER, server.stdout),
          10, "the host taking the player on the internet")
    return int(re.search(r"A player joined from %s:(\d+)" % INTERNET_PLAYER,
                         server.stdout).group(1))


def server_soldier(sent):
    """The host's soldier as its latest datagram to the player reports it."""
    for d in reversed(sent.since(0)):
        if d.src == HOME and d.src_port == GAME_PORT:
            report = wire.decode_server(d.data, lenient=True)
            if report:
                return report
    return None


def host_soldier_standing(lab, server, sent):
    report = server_soldier(sent)
    check(report is not None, "the host sends its soldier to nobody")
    return sight.soldier_drawn(lab.screen, lab.source, server, (report.x, report.y)) is not None


def answer_like_a_server(fake, stop):
    """The fake server answers whoever spoke to it last with well-formed datagrams of its own,
    without the code: its soldier at (60, 440)."""
    stamp = 0
    while not stop.is_set():
        seen = fake.since(0)
        if seen:
            stamp += 33
            fake.send(wire.encode_server(stamp, 60, 440, 0, 500,
                                         net_play=wire.NetPlay(1, stamp)),
                      seen[-1].src, seen[-1].src_port)
        time.sleep(1 / 30)


def main(lab):
    suite = Suite("code", lab)
    lab.pointer(*PARK)
    net = router.Internet(lab)
    net.router.start_daemon(upnp=False, natpmp=True)
    sent = LinkObserver(interface="hm0")
    lab.observers.append(sent)
    stranger = router.NetPeer(net.internet)

    with suite.case("the host's window and every join line it prints carry the code"):
        server = net.start_game(net.home, "--server", "--internet")
        server.move(0, 0)
        until(lambda: len(CODE_LINE.findall(server.stdout)) >= 2, 8,
              "the home network's join line and the internet's, each with the code")
        codes = set(CODE_LINE.findall(server.stdout))
        check(len(codes) == 1, "the lines give codes %s" % codes)
        code = codes.pop()
        print("         the code is %s" % code)
        check("gravelock --join %s:%d --code %s" % (ROUTER_OUTSIDE, GAME_PORT, code)
              in server.stdout, "no internet join line: %r" % server.stdout)
        until(lambda: band_pixels(lab, server, CODE_BAND) > 200, 3,
              "the code drawn in the host's window")
        lab.screenshot("code-host", server.wid)

    if suite.failed:
        return suite.finish()

    with suite.case("a stranger's flood before and while a player with the code plays takes "
                    "nothing and gets nothing back"):
        fell = wire.encode_client(*FORGED_AT, 0, 0, net_play=wire.NetPlay(99, 0))
        stranger.stream(lambda: fell, ROUTER_OUTSIDE, interval=1 / 100)
        time.sleep(1.0)                 # the flood before anyone joins
        client = net.start_game(net.internet, "--join", "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT),
                                "--code", code.lower())
        client.move(600, 0)
        client_port = client_port_of(server)
        check(client.wait_output(REACHED, 5), "the player heard nothing back: %s"
              % client.describe())
        time.sleep(1.0)                 # the flood while they play
        stranger.stop_stream()
        check(not stranger.since(0), "the stranger got %d datagrams back"
              % len(stranger.since(0)))
        check(JOINED % (INTERNET_PLAYER, stranger.port) not in server.stdout,
              "the host took the stranger: %r" % server.stdout)
        until(lambda: host_soldier_standing(lab, server, sent), 2,
              "the host's soldier standing in its window")

    with suite.case("datagrams forged from the player's own address and port move and fell "
                    "nobody"):
        captured = [d for d in sent.since(0)
                    if d.src == INTERNET_PLAYER and d.src_port == client_port]
        check(captured, "no datagram of the player was seen at home")
        genuine = bytearray(captured[-1].data)
        forged = bytearray(wire.encode_client(*FORGED_AT, 0, 0)) + genuine[24:]
        for _ in range(60):
            router.forge(net.internet, client_port, bytes(forged), ROUTER_OUTSIDE)
            time.sleep(1 / 30)
        check(host_soldier_standing(lab, server, sent), "the host's soldier fell")
        check(sight.soldier_drawn(lab.screen, lab.source, server, FORGED_AT) is None,
              "the host's window draws a soldier where the forgeries put it")
        check(client.running() and LEFT not in server.stdout, "the player was lost")

    with suite.case("the player's captured datagrams sent again after it was killed change "
                    "nothing and get nothing back; it counts as gone after 1.5 s"):
        captured = [d.data for d in sent.since(0)
                    if d.src == INTERNET_PLAYER and d.src_port == client_port]
        client.kill()
        killed = time.monotonic()
        replayer = router.NetPeer(net.internet, client_port)

        def replay():
            for data in captured[-90:]:
                replayer.send(data, ROUTER_OUTSIDE)
                time.sleep(1 / 30)

        replaying = threading.Thread(target=replay, daemon=True)
        replaying.start()
        check(server.wait_output(LEFT, 1.5 + GONE_SLACK),
              "the host still takes the player for there: %r" % server.stdout)
        print("         gone %.2f s after the kill" % (time.monotonic() - killed))
        replaying.join()
        check("is back" not in server.stdout, "the replay brought the player back: %r"
              % server.stdout)
        # The host sent on to the player's port until it had been silent 1.5 s, and nothing
        # after that: the replay drew nothing.
        late = [d for d in replayer.since(0) if d.time > killed + 1.5 + GONE_SLACK]
        check(not late, "the replayer got %d datagrams back" % len(late))
        replayer.close()

    with suite.case("a wrong code is said within a few seconds on both sides"):
        wrong = ("2222-2222" if code != "2222-2222" else "3333-3333")
        wrong_client = net.start_game(net.home2, "--join", "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT),
                                      "--code", wrong)
        check(wrong_client.wait_output(WRONG_CODE_CLIENT % (ROUTER_OUTSIDE, GAME_PORT), 6),
              "the player with a wrong code was not told: %s" % wrong_client.describe())
        check(server.wait_output("A player at %s:" % ROUTER2_OUTSIDE, 2),
              "the host was not told: %r" % server.stdout)
        check(re.search(r"A player at %s:\d+ tried a wrong code\n" % ROUTER2_OUTSIDE,
                        server.stdout), "the host says %r" % server.stdout)
        check(REACHED not in wrong_client.stdout and "joined from %s" % ROUTER2_OUTSIDE
              not in server.stdout, "the player with a wrong code was taken")
        wrong_client.kill()

    with suite.case("a fake server without the code, answering a player, is not read"):
        fake = router.NetPeer(net.internet, 5555)
        stop = threading.Event()
        answering = threading.Thread(target=answer_like_a_server, args=(fake, stop), daemon=True)
        answering.start()
        try:
            fooled = net.start_game(net.home2, "--join", "%s:5555" % INTERNET_PLAYER,
                                    "--code", code)
            check(fooled.wait_output("No answer from %s:5555 yet" % INTERNET_PLAYER, 6),
                  "the player did not say that nothing answers: %s" % fooled.describe())
            check(fake.since(0), "the fake server heard nothing")
            check(REACHED not in fooled.stdout, "the player took the fake server: %r"
                  % fooled.stdout)
            check(sight.soldier_drawn(lab.screen, lab.source, fooled, (60, 440)) is None,
                  "the player's window draws the fake server's soldier")
            fooled.kill()
        finally:
            stop.set()
            fake.close()

    server.kill()
    stranger.close()
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
