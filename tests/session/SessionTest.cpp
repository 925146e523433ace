/*
 * Checks the rules by which two copies of the game agree on who they are talking to and which
 * match they are in, with stamps, times and match numbers passed in by hand. StampTrack judges
 * whether a stamp fits the peer heard so far, judgeMatch does the same for match numbers, and
 * matchWithNewClient and matchWithNewServer choose the number when two copies meet. Both judges
 * remember earlier datagrams, so the order of calls within a case is part of the case.
 */
#include "session/Session.hpp"
#include "session/ClockEcho.hpp"
#include "session/MatchNumbers.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Each case follows a track: the newest stamp 60000, heard at our 10000, and then the
// stamps given, each with our time of arrival.
TEST(Session, StampsOffTheTrackAreReadOnlyOnceMoreDatagramsConfirmThem) {
    using V = StampTrack::Verdict;
    struct Arrival {
        sf::Int32 stamp, now;
        V verdict;
    };
    // The opening stamp leads our clock by 60000 - 10000 = 50000. A stamp 1000 behind the newest
    // passes as reordered, one 1200 behind is off. A lead that shrinks is fine, as after our own
    // stop, but one that jumps, as 70033 at 10033 does with 60000, is off. Three different stamps
    // in a row that agree with each other settle it: behind the old track they mean a new copy,
    // ahead of it the same one. A stamp that fits the old track breaks the row.
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        {"the next datagram", {{60033, 10033, V::Same}}},
        {"reordered by a second", {{59000, 10040, V::Same}, {60066, 10066, V::Same}}},
        {"read late after our stop: only leads by less", {{60030, 13000, V::Same}}},
        {"a backlog of 1.5 s read in one frame after a 3 s stop, then the server again",
         {{60030, 13000, V::Same},
          {61500, 13000, V::Same},
          {63033, 13040, V::Same},
          {63066, 13073, V::Same}}},
        {"one datagram 1.2 s late, among the server's",
         {{60033, 10033, V::Same}, {58833, 10040, V::Off}, {60066, 10066, V::Same}}},
        {"the late one twice, and a copy of a datagram counts once",
         {{58833, 10040, V::Off}, {58833, 10041, V::Off}, {60066, 10066, V::Same}}},
        {"a forged stamp far ahead",
         {{900000, 10040, V::Off}, {60066, 10066, V::Same}, {900033, 10073, V::Off}}},
        {"a restarted server: three datagrams in a row",
         {{40, 12000, V::Off},
          {73, 12033, V::Off},
          {106, 12066, V::NewCopy},
          {139, 12099, V::Same}}},
        {"our machine slept 10 s: the server's clock ran on, ours stood",
         {{70033, 10033, V::Off},
          {70066, 10066, V::Off},
          {70099, 10099, V::Same},
          {70132, 10132, V::Same}}},
        {"the server's machine slept: its stamps go on from where they were",
         {{60033, 20033, V::Same}, {60066, 20066, V::Same}}},
        {"stamps compare across the wrap", {{INT_MIN + 5, 10040, V::Off}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampTrack track;
        ASSERT_EQ(track.take(60000, 10000), V::First);
        for (const Arrival& a : c.arrivals) {
            SCOPED_TRACE(a.stamp);
            EXPECT_EQ(track.take(a.stamp, a.now), a.verdict);
        }
    }
}

TEST(Session, ARestartedServersTrackIsKeptAgainstTheEarlierServersStragglers) {
    using V = StampTrack::Verdict;
    // The three low stamps move the track to the restarted server. From there 60040 lies far ahead
    // and stands alone, so it is off and leaves the new track as it was: 139, which follows 106 by
    // 33 ms, still fits.
    StampTrack track;
    track.take(60000, 10000);
    track.take(40, 12000);
    track.take(73, 12033);
    ASSERT_EQ(track.take(106, 12066), V::NewCopy);
    EXPECT_EQ(track.take(60040, 12070), V::Off) << "the earlier server's, still on its way";
    EXPECT_EQ(track.take(139, 12099), V::Same);
}

TEST(Session, MatchNumbersTellAnOldMatchFromANewOne) {
    // The number right after ours is believed at once when a soldier has fallen, since that is
    // when a new match can begin. Any other number ahead, or the next one with nobody fallen,
    // needs three equal reports in a row; 900, 900, 7, 900 starts over after the 7. Numbers behind
    // ours are stale. Ahead and behind are measured across the wrap, so INT_MIN comes right after
    // INT_MAX.
    struct Case {
        const char* name;
        sf::Int32 ours;
        std::vector<sf::Int32> theirs; // in a row
        bool someoneFell;
        MatchVerdict verdict; // of the last
    } cases[] = {
        {"ours", 7, {7}, false, MatchVerdict::Current},
        {"an earlier match", 7, {6}, true, MatchVerdict::Stale},
        {"R after a fall", 7, {8}, true, MatchVerdict::PeerStarted},
        {"the next number with nobody fallen", 7, {8}, false, MatchVerdict::Stale},
        {"... in three datagrams: the peer met us as a new copy",
         7,
         {8, 8, 8},
         false,
         MatchVerdict::PeerStarted},
        {"a number further on, once", 7, {900}, true, MatchVerdict::Stale},
        {"... three different ones", 7, {900, 901, 902}, true, MatchVerdict::Stale},
        {"... broken by ours", 7, {900, 900, 7, 900}, true, MatchVerdict::Stale},
        {"at the top, the next wraps", INT_MAX, {INT_MIN}, true, MatchVerdict::PeerStarted},
        {"the top is behind the wrapped number", INT_MIN, {INT_MAX}, true, MatchVerdict::Stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One session serves the whole row of reports, because the repeats are counted from call
        // to call. Only the verdict on the last report is compared.
        Session session;
        session.match = c.ours;
        MatchVerdict verdict = MatchVerdict::Current;
        for (sf::Int32 theirs : c.theirs)
            verdict = judgeMatch(session, NetPlayReport{theirs, 0, 0, -1}, c.someoneFell);
        EXPECT_EQ(verdict, c.verdict);
    }
}

TEST(Session, ANewCopyGetsANumberPastEveryEarlierMatch) {
    // In these rows the server goes one past the larger of the two numbers, while the client goes
    // one past its own or takes the server's if that is larger. So a new server at 0 that hears 7
    // picks 8, and the client at 7 that then hears 8 stays at 8: both end on the same number.
    struct Case {
        const char* name;
        sf::Int32 own;
        std::optional<sf::Int32> theirs;
        sf::Int32 withNewClient, withNewServer;
    } cases[] = {
        {"two new copies", 0, 0, 1, 1},
        {"a restarted server meets a client of match 7", 0, 7, 8, 7},
        {"a restarted client meets a server of match 5", 5, 0, 6, 6},
        {"the client takes the number the server chose", 7, 8, 9, 8},
        {"a peer without numbers", 4, std::nullopt, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<NetPlayReport> report;
        if (c.theirs)
            report = NetPlayReport{*c.theirs, 0, 0, -1};
        EXPECT_EQ(matchWithNewClient(c.own, report), c.withNewClient);
        EXPECT_EQ(matchWithNewServer(c.own, report), c.withNewServer);
        if (c.theirs) {
            Session server;
            server.match = matchWithNewClient(c.own, report);
            // Even with a soldier fallen, the client's old number must count as behind the one
            // just chosen, for instance 7 against 8.
            EXPECT_EQ(judgeMatch(server, *report, true), MatchVerdict::Stale)
                << "the server does not take what the client sent before it knew";
        }
    }
}

TEST(Session, EchoesThePeersNewestStampWithHowLongItWasHeld) {
    Session session;
    session.match = 3;
    NetPlayReport report = netPlayReport(session, 1000);
    EXPECT_EQ(report.match, 3);
    EXPECT_EQ(report.sentAt, 1000);
    EXPECT_EQ(report.heldFor, -1) << "nothing to echo yet";

    noteNetPlay(session, {0, 70000, 0, -1}, 1010);
    noteNetPlay(session, {0, 69990, 0, -1}, 1015); // late: the newer one stays
    EXPECT_TRUE(session.other.speaksNetPlay);
    // The stamp 70000 came in at 1010, so at 1030 it has been held for 20. The late 69990 must not
    // touch the time of arrival either, or this would say 15 and the peer would work out a wrong
    // delay.
    report = netPlayReport(session, 1030);
    EXPECT_EQ(report.echo, 70000);
    EXPECT_EQ(report.heldFor, 20);
}

TEST(Session, AFreshFieldBringsBothSoldiersBackAndClearsTheBullets) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "a new match on R" : "a new other copy");
        Player player1, player2;
        Bullet bullet2;
        bool bullet2Visible = true;
        std::vector<Bullet> bullets(3);
        player1.health = -50;
        player1.dead = true;
        player2.health = 150;
        player2.placed = true;
        player1.sprite.setPosition(30, 40);
        player2.sprite.setPosition(300, 400);
        freshField({player1, player2, bullet2, bullet2Visible, bullets}, keep);
        EXPECT_EQ(player1.health, fullHealth);
        EXPECT_FALSE(player1.dead);
        EXPECT_EQ(player2.health, fullHealth);
        EXPECT_FALSE(player2.dead);
        // With the same peer its soldier stays placed through a new match. With a new copy it does
        // not, and has to wait for that copy's own datagram, even though the old position is still
        // stored.
        EXPECT_EQ(player2.placed, keep);
        EXPECT_TRUE(bullets.empty());
        EXPECT_FALSE(bullet2Visible);
        EXPECT_EQ(player1.getPosition(), sf::Vector2f(30, 40)) << "where it stands";
        EXPECT_EQ(player2.getPosition(), sf::Vector2f(300, 400));
    }
}

} // namespace
