"""Each window draws the other copy's bullet where that copy reports it.

Two copies side by side, started without arguments: each window shows a marker for the first
of the other copy's bullets in flight, its art's top-left corner on the position the other copy
sends. Each copy in turn fires two shots down and away from both soldiers, while the other's
window is grabbed as often as X allows over the rows below the soldiers; every grab that shows
a whole marker must show it where one of the shooter's datagrams of the moment puts it. The
client leads the marker along its flight once its clock is in step with the server's (from its
first clock reply on), so the server's clock replies are held back (dropped as they arrive)
from the start until its window has been judged: however long the copies take to start, the
client has had no reply then.

Then the same across a network (--server and --join on two hosts, gravelab.hosts): there each
window draws the other copy's bullet centred on its place and carries it along its flight in
every frame, so a marker must lie on the line of a reported bullet, between that report and
where the bullet has flown since, and some grabs must show it ahead of every report sent so far.
"""

from gravelab import drills, hosts, impair, match as matches, sandbox, sight
from gravelab.suite import Suite, check

BAND = (310, 190)           # rows of the window below both soldiers: the first, how many
AIMS = {"server": (100, 480), "client": (400, 480)}   # down and away, in window pixels
JUDGED_AT_LEAST = 4         # grabs showing a whole marker, of each window
AHEAD_AT_LEAST = 2          # network play: grabs showing it ahead of every report so far


def main(lab):
    suite = Suite("bullet_marker", lab)
    # The server first, while the client has had no clock reply.
    held = impair.HeldReplies()
    match = matches.Match(lab, arrivals=False).start()
    screen = lab.screen
    marker = sight.Marker(lab.source, sight.CORNER)
    for name, shooter, feed, viewer in (
            ("server", match.server, match.server_feed, match.client),
            ("client", match.client, match.client_feed, match.server)):
        with suite.case("the %s's window draws the %s's bullet with its top-left corner where "
                        "the %s reports it" % (viewer.name, name, name)):
            band = sight.Band.empty_now(screen, viewer.wid, *BAND)
            grabs, reports = drills.look_during_volley(lab, screen, shooter, feed, viewer, band,
                                                       AIMS[name], shooter.park)
            held.remove()
            judged, problems = drills.marker_problems(grabs, band, reports, marker)
            if problems or judged < JUDGED_AT_LEAST:
                viewer.screenshot("bullet-marker-%s" % viewer.name)
            print("         %d grabs, %d of them showing a whole marker judged"
                  % (len(grabs), judged))
            check(not problems, "\n".join(problems[:5]))
            check(judged >= JUDGED_AT_LEAST,
                  "the %s's window showed a whole marker in only %d of %d grabs during the %s's "
                  "volley" % (viewer.name, judged, len(grabs), name))

    held.remove()
    match.close_cases(suite)
    network_play(lab, suite, screen)
    return suite.finish()


def network_play(lab, suite, screen):
    link = hosts.Link(lab)
    match = hosts.LinkMatch(link)
    match.start_server()
    match.start_client()
    check(match.wait_talking(5), "the copies did not talk across the link")
    marker = sight.Marker(lab.source, sight.CENTRE)
    for name, shooter, feed, viewer in (
            ("server", match.server, match.server_feed, match.client),
            ("client", match.client, match.client_feed, match.server)):
        with suite.case("across a network, the %s's window draws the %s's bullet centred on "
                        "its flight, every frame" % (viewer.name, name)):
            band = sight.Band.empty_now(screen, viewer.wid, *BAND)
            grabs, reports = drills.look_during_volley(lab, screen, shooter, feed, viewer, band,
                                                       AIMS[name], shooter.park)
            judged, ahead, problems = drills.flight_problems(grabs, band, reports, marker)
            if problems or judged < JUDGED_AT_LEAST:
                viewer.screenshot("bullet-marker-network-%s" % viewer.name)
            print("         %d grabs, %d of them showing a whole marker judged, %d ahead of "
                  "every report" % (len(grabs), judged, ahead))
            check(not problems, "\n".join(problems[:5]))
            check(judged >= JUDGED_AT_LEAST, "the %s's window showed a whole marker in only %d "
                  "of %d grabs during the %s's volley" % (viewer.name, judged, len(grabs), name))
            check(ahead >= AHEAD_AT_LEAST, "the %s's window showed the marker ahead of every "
                  "report in only %d grabs: it is not carried along between datagrams"
                  % (viewer.name, ahead))


if __name__ == "__main__":
    sandbox.sandboxed(main)
