"""Only the friend with the code: a server hosting over the internet reads only datagrams that
prove its join code, and its client only the server's.

    test_code.py [--build DIR] [--source DIR]

In the namespaces of test_internet.py (a home behind a router running miniupnpd, the internet
beyond it, a second home behind a second router; nothing is sent anywhere else), a server
started with --server --internet shows its code in its window and at the end of its join
lines. A stranger on the internet floods its port with well-formed datagrams before and while a
player with the code plays; a raw socket forges datagrams from the player's own address and
port, and answers from the server's (another salt, and the server's own answer echoed); the
player's captured datagrams are sent again after it was killed. None of them takes the slot,
moves or fells a soldier, or gets more back than the short word that a code is needed; the
match plays on through the forged answers. A copy without the code, a wrong code (twice) and a
friend of a host that started again are each told what went wrong, and so is the host, with
nothing that says otherwise in the next 5 s; a fake server without the code, answering a
player, is not read.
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
WRONG_CODE_SERVER = r"A player at %s:\d+ tried a wrong code\n"
WRONG_CODE_CLIENT = "The server at %s:%d did not accept the code\n"
NO_CODE_SERVER = r"A player at %s:\d+ tried to join without the code\n"
NO_CODE_CLIENT = ("The server at %s:%d needs the join code: add --code CODE from the host's "
                  "join line\n")
RESTARTED_CLIENT = ("The server at %s:%d started again with a new code: ask the host for the "
                    "new join line\n")
NO_ANSWER = "No answer from"
REACHED = "Reached the server at"
HOLDS = 5.0                     # s that nothing contradicts what a copy said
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


def said_at(game, line, within):
    """Waits for game to say line (a regex); where on its console it did."""
    until(lambda: re.search(line, game.stdout), within,
          "%s saying %r: %s" % (game.name, line, game.describe()))
    return re.search(line, game.stdout).start()


def holds(watched, seconds=HOLDS):
    """For seconds, nothing that says otherwise: watched is [(game, where its words were said,
    regexes that contradict them)], each looked for on its console from there on."""
    deadline = time.monotonic() + seconds
    while True:
        for game, since, texts in watched:
            later = game.stdout[since:]
            for text in texts:
                check(not re.search(text, later), "%s then said %r: %r" % (game.name, text, later))
        if time.monotonic() >= deadline:
            return
        time.sleep(0.2)


def each_draws_the_other(lab, server, client, sent, client_port):
    """Both windows draw the other copy's soldier where its latest datagram seen at home puts it."""
    return sight.each_draws_the_other(lab, sent, server, client, (HOME, GAME_PORT),
                                      (INTERNET_PLAYER, client_port))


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
                    "nothing and gets only the short word that a code is needed"):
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
        flood = time.monotonic() - stranger.since(0)[0].time if stranger.since(0) else 0
        back = stranger.since(0)
        check(all(d.data == wire.encode_code_needed() for d in back),
              "the stranger got other datagrams back: %s" % [d.data.hex() for d in back])
        check(len(back) <= 2 * flood + 3, "the stranger got %d words back in %.1f s"
              % (len(back), flood))
        check(re.search(NO_CODE_SERVER % INTERNET_PLAYER, server.stdout),
              "the host did not say that a player tried without the code: %r" % server.stdout)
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

    with suite.case("answers forged from the server's address, another salt and the real one "
                    "echoed, leave the match playing"):
        real = [d.data for d in sent.since(0) if d.src == HOME and d.src_port == GAME_PORT
                and wire.decode_answer(d.data) and
                wire.decode_answer(d.data).kind == wire.CHALLENGE]
        check(real, "the host's answer to the player's hello was not seen at home")
        echoed = real[0]
        salt = bytes(b ^ 0x5A for b in wire.decode_answer(echoed).salt)
        # From someone who sees the match: the answers echo the run that the player plays.
        playing = [wire.code_nonce(d.data) for d in sent.since(0)
                   if d.src == INTERNET_PLAYER and d.src_port == client_port]
        check(playing and playing[-1], "no sealed datagram of the player was seen at home")
        forged = wire.encode_challenge(salt, wire.decode_answer(echoed).ticket, playing[-1])
        until(lambda: each_draws_the_other(lab, server, client, sent, client_port), 3,
              "each window drawing the other's soldier before the forgeries")
        # What the copies said before (a slow join on a busy machine may have said "No answer"
        # before the player reached the host) is not what the forgeries made them say.
        said_before = (len(client.stdout), len(server.stdout))
        started = time.monotonic()
        for i in range(90):             # 3 s of forgeries at 30 a second
            router.forge_from(net.internet, ROUTER_OUTSIDE, GAME_PORT,
                              forged if i % 2 == 0 else echoed, INTERNET_PLAYER, client_port)
            time.sleep(1 / 30)
        print("         forged for %.1f s" % (time.monotonic() - started))
        until(lambda: each_draws_the_other(lab, server, client, sent, client_port), 2,
              "each window drawing the other's soldier where it is after the forgeries")
        time.sleep(2.0)                 # past the silence that would count as gone
        said = client.stdout[said_before[0]:] + server.stdout[said_before[1]:]
        for text in (LEFT, "did not accept", "has left", NO_ANSWER, "started again"):
            check(text not in said, "a copy said %r: %s / %s"
                  % (text, client.describe(), server.stdout))
        check(each_draws_the_other(lab, server, client, sent, client_port),
              "a window stopped drawing the other's soldier where it is")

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

    with suite.case("a copy without the code is told so, and so is the host, and nothing "
                    "says otherwise for 5 s"):
        before = server.stdout
        codeless = net.start_game(net.home2, "--join", "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT))
        told = said_at(codeless, re.escape(NO_CODE_CLIENT % (ROUTER_OUTSIDE, GAME_PORT)), 8)
        until(lambda: re.search(NO_CODE_SERVER % ROUTER2_OUTSIDE, server.stdout[len(before):]),
              3, "the host saying that a player tried without the code: %r" % server.stdout)
        holds([(codeless, told, [NO_ANSWER, REACHED]),
               (server, len(before), ["joined from %s" % ROUTER2_OUTSIDE])])
        codeless.kill()

    with suite.case("a wrong code, twice: said once by each friend's copy, and on the host for "
                    "each try, and nothing says otherwise for 5 s"):
        wrong = ("2222-2222" if code != "2222-2222" else "3333-3333")
        for attempt in (1, 2):
            print("         try %d" % attempt)
            tries_before = len(re.findall(WRONG_CODE_SERVER % ROUTER2_OUTSIDE, server.stdout))
            wrong_client = net.start_game(net.home2, "--join",
                                          "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT), "--code", wrong)
            told = said_at(wrong_client, re.escape(WRONG_CODE_CLIENT
                                                   % (ROUTER_OUTSIDE, GAME_PORT)), 8)
            until(lambda: len(re.findall(WRONG_CODE_SERVER % ROUTER2_OUTSIDE, server.stdout))
                  > tries_before, 5, "the host saying try %d: %r" % (attempt, server.stdout))
            heard = [m.start() for m in re.finditer(WRONG_CODE_SERVER % ROUTER2_OUTSIDE,
                                                    server.stdout)][tries_before]
            holds([(wrong_client, told, [NO_ANSWER, REACHED,
                                         "did not accept(.|\n)*did not accept"]),
                   (server, heard, ["joined from %s" % ROUTER2_OUTSIDE])])
            check(wrong_client.stdout.count("did not accept") == 1, "said %d times: %r"
                  % (wrong_client.stdout.count("did not accept"), wrong_client.stdout))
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

    with suite.case("a friend whose host started again is told to ask for the new join line, "
                    "and nothing says otherwise for 5 s"):
        friend = net.start_game(net.home2, "--join", "%s:%d" % (ROUTER_OUTSIDE, GAME_PORT),
                                "--code", code)
        check(friend.wait_output(REACHED, 8), "the friend did not reach the host: %s"
              % friend.describe())
        time.sleep(1.0)
        server.kill()
        server = net.start_game(net.home, "--server", "--internet")
        until(lambda: CODE_LINE.search(server.stdout), 8, "the host's new join line")
        check(CODE_LINE.search(server.stdout).group(1) != code, "the same code again")
        told = said_at(friend, re.escape(RESTARTED_CLIENT % (ROUTER_OUTSIDE, GAME_PORT)), 10)
        heard = said_at(server, WRONG_CODE_SERVER % ROUTER2_OUTSIDE, 3)
        holds([(friend, told, [NO_ANSWER, "did not accept", REACHED + ".*again",
                               "is a new one"]),
               (server, heard, ["joined from %s" % ROUTER2_OUTSIDE])])
        check(friend.stdout.count("started again") == 1, "said %d times: %r"
              % (friend.stdout.count("started again"), friend.stdout))
        friend.kill()

    server.kill()
    stranger.close()
    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
