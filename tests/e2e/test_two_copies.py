"""Two copies of the game on one desktop: a server started first, then a client.

Both windows sit side by side; the pointer drives whichever copy it is in (keys and buttons are
global under X). A raw packet socket on the loopback sees every datagram between them.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import drills  # noqa: E402
import gamelab  # noqa: E402
from gamelab import check  # noqa: E402

PARK = (550, 650)            # screen point outside both windows
SERVER_AT = (0, 0)
CLIENT_AT = (600, 0)
CORNER = (490, 490)          # window point away from both soldiers


def main(lab):
    suite = gamelab.Suite("two_copies", lab)
    lab.pointer(*PARK)
    observer = lab.observer()
    t_start = time.monotonic()
    server = lab.start_game("s", close_stdin=False)
    server.move(*SERVER_AT)
    client = lab.start_game("c", close_stdin=False)
    client.move(*CLIENT_AT)
    to_server = drills.Feed(observer, drills.client_report,
                            accept=lambda d: d.dst_port == gamelab.GAME_PORT)
    to_client = drills.Feed(observer, drills.server_report,
                            accept=lambda d: d.src_port == gamelab.GAME_PORT)
    outside = (PARK[0] - CLIENT_AT[0], PARK[1] - CLIENT_AT[1])
    server_outside = (PARK[0] - SERVER_AT[0], PARK[1] - SERVER_AT[1])

    with suite.case("datagrams flow both ways, the server answering the client's port"):
        c = to_server.wait(timeout=5)
        s = to_client.wait(timeout=5)
        check(c is not None, "no datagram from the client to port 4444")
        check(s is not None, "no datagram from the server")
        check(c.src_port != gamelab.GAME_PORT, "the client sends from 4444 too")
        index = observer.mark()
        time.sleep(1.0)
        log = observer.since(index)
        ups = [d for d in log if d.dst_port == gamelab.GAME_PORT]
        downs = [d for d in log if d.src_port == gamelab.GAME_PORT]
        check(20 <= len(ups) <= 36 and 20 <= len(downs) <= 36,
              "in 1 s: %d datagrams to the server, %d to the client" % (len(ups), len(downs)))
        ports = {d.src_port for d in ups}
        check(len(ports) == 1 and {d.dst_port for d in downs} == ports,
              "client sends from %s, server sends to %s"
              % (ports, {d.dst_port for d in downs}))
        for r in map(drills.client_report, ups):
            check((r.x, r.y, r.enemy_health) == (250, 250, 500), "client reports %s" % (r,))
        for r in map(drills.server_report, downs):
            check((r.x, r.y, r.enemy_health) == (250, 250, 500), "server reports %s" % (r,))

    with suite.case("clock requests from the client are answered by the server"):
        first = to_server.wait(index=0, timeout=5)
        check(first is not None, "the client sends nothing")
        schedule = drills.RequestSchedule(first.time)
        requests, replies = {}, []
        for _ in range(4):
            for d in observer.since(0):
                if d.dst_port == gamelab.GAME_PORT:
                    r = drills.client_report(d)
                    if r.request is not None:
                        requests[r.request] = d.time
                        schedule.saw(d.time, r.request)
                elif d.src_port == gamelab.GAME_PORT:
                    r = drills.server_report(d)
                    if r.reply:
                        replies.append(r)
            if replies:
                break
            # Both the request and its reply may be lost to the frame phases of the two
            # copies, for tens of seconds; make the next exchange go through instead.
            drills.force_request(schedule, client, server)
            time.sleep(0.4)
        check(requests, "no clock request from the client in %.0f s"
              % (time.monotonic() - t_start))
        check(replies, "no reply to %d requests in %.0f s"
              % (len(requests), time.monotonic() - t_start))
        reply = replies[0]
        check(reply.reply[0] in requests, "the reply echoes %d, not a request sent (%s)"
              % (reply.reply[0], sorted(requests)))
        check(reply.reply[1] == reply.stamp, "reply time %d, datagram stamp %d"
              % (reply.reply[1], reply.stamp))
        print("         %d requests %s, first reply %s after %.1f s"
              % (len(requests), sorted(requests), reply.reply, reply.time - t_start))

    with suite.case("each copy moves only while the pointer is inside it"):
        # Right in the client, left in the server, so the soldiers end up apart.
        for name, game, keys, mine, other in (("client", client, ("d",), to_server, to_client),
                                              ("server", server, ("a",), to_client, to_server)):
            mine_before, other_before = mine.fresh(), other.fresh()
            lab.keydown(*keys)
            game.pointer(*CORNER)
            time.sleep(0.4)
            lab.pointer(*PARK)
            lab.keyup(*keys)
            mine_after, other_after = mine.fresh(), other.fresh()
            check(mine_after.x != mine_before.x and mine_after.y == mine_before.y,
                  "the %s's soldier went from %s to %s" % (name, (mine_before.x, mine_before.y),
                                                           (mine_after.x, mine_after.y)))
            check((other_after.x, other_after.y) == (other_before.x, other_before.y),
                  "the other copy's soldier moved too")

    with suite.case("the synchronised client places the server's soldier and hits it"):
        c, s = to_server.fresh(), to_client.fresh()
        target = (int(s.x), int(s.y))
        # Only until the first hit shows, so that the server's soldier lives on.
        reports = drills.fire(lab, client, to_server, target, outside,
                              until=lambda r: r.enemy_health < 500, timeout=5)
        check(drills.check_bullets(reports, target) >= 1, "the client did not fire")
        check(drills.check_health_steps(reports) < 500, "no hit on the server's soldier")

    with suite.case("the server's bullets kill the client's soldier, which then cannot fire"):
        c, s = to_server.fresh(), to_client.fresh()
        target = (int(c.x), int(c.y))   # where the server shows the client's soldier
        reports = drills.fire(lab, server, to_client, target, server_outside,
                              until=lambda r: r.enemy_health <= 0, timeout=8)
        check(drills.check_bullets(reports, target) >= 1, "the server did not fire")
        final = drills.check_health_steps(reports)
        check(final <= 0, "the client's soldier still has %d" % final)
        lab.screenshot("two-copies-fight")
        time.sleep(0.4)
        reports = drills.fire(lab, client, to_server, (int(s.x), int(s.y)), outside,
                              seconds=1.2)
        check(len(reports) >= 20, "the dead client stopped sending")
        check(not any(r.bullets for r in reports), "the dead client fired")

    server.screenshot("two-copies-server")
    client.screenshot("two-copies-client")

    for name, game in (("server", server), ("client", client)):
        with suite.case("closing the %s's window waits for Enter, then exits" % name):
            game.close_window()
            check(game.wait_output(gamelab.EXIT_PROMPT, 10), "no exit prompt: %r"
                  % game.stdout)
            check(game.wait_exit(0.5) is None, "exited without waiting for Enter")
            game.write("\n")
            status = game.wait_exit(10)
            check(status == 0, "exit status %s" % status)

    return suite.finish()


if __name__ == "__main__":
    gamelab.sandboxed(main)
