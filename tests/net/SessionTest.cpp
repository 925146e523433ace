/*
 * Checks the rules by which two copies of the game recognise each other, through free functions
 * that work on a plain Session with the time passed in as an argument. Stamps tell a restarted
 * server from late datagrams, match numbers tell old matches from new ones, and the time of the
 * last datagram decides whether the peer is still there. Several of these functions change the
 * Session they judge, so the order of calls within a test is part of what is checked.
 */
#include "net/Session.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A stamp more than 1000 behind the newest means a new server: 59000 is still the same one, 58999
// is not. Ahead, the limit is the time passed on our own clock plus 1000. After 30000 ms a stamp
// 30000 ahead is accepted, but with no time passed 61001 is stale.
TEST(Session, AServerIsNewWhenItsStampsStartAgainAndStaleWhenTheyRunAhead) {
    struct Case {
        const char* name;
        sf::Int32 stamp, now;
        StampVerdict verdict;
    } cases[] = {
        // The newest stamp so far: 60000, heard at our 10000.
        {"the next datagram", 60033, 10033, StampVerdict::Same},
        {"reordered a little", 59800, 10040, StampVerdict::Same},
        {"reordered by a second", 59000, 10040, StampVerdict::Same},
        {"gone back by more than a second", 58999, 10040, StampVerdict::NewServer},
        {"a restarted server", 40, 12000, StampVerdict::NewServer},
        {"after a pause, as far ahead as our own clock went", 90000, 40000, StampVerdict::Same},
        {"a second further ahead than our clock went", 61000, 10000, StampVerdict::Same},
        {"further ahead than our clock can explain", 61001, 10000, StampVerdict::Stale},
        {"an earlier server's datagram after a new one", 60000, 10000, StampVerdict::Same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        EXPECT_EQ(judgeStamp(session, c.stamp, c.now), StampVerdict::First);
        // Sets the history by hand, so that every case is judged against the same newest stamp and
        // arrival time.
        session.newestStamp = 60000;
        session.newestStampHeardMs = 10000;
        EXPECT_EQ(judgeStamp(session, c.stamp, c.now), c.verdict);
    }

    // A new server's stamps are small: an earlier server's, still on the way, run far ahead.
    Session session;
    EXPECT_EQ(takeStamp(session, 60000, 10000), StampVerdict::First);
    EXPECT_EQ(takeStamp(session, 20, 10500), StampVerdict::NewServer);
    // 60020 ahead after only 10 ms, so it is stale. It must not be recorded either, or the new
    // server's 53 would look like yet another restart.
    EXPECT_EQ(takeStamp(session, 60040, 10510), StampVerdict::Stale);
    EXPECT_EQ(takeStamp(session, 53, 10533), StampVerdict::Same);
    EXPECT_EQ(*session.newestStamp, 53);
    EXPECT_EQ(takeStamp(session, 40, 10540), StampVerdict::Same) << "late, but the same server";
    EXPECT_EQ(*session.newestStamp, 53) << "the newest stays";
    // The plain difference does not fit in 32 bits. Wrapped, the stamp lies 2147483600 ahead of
    // 53, so it counts as running ahead and not as a restart.
    EXPECT_EQ(takeStamp(session, INT_MIN + 5, 10560), StampVerdict::Stale)
        << "stamps compare across the wrap";
}

TEST(Session, MatchNumbersTellAnOldMatchFromANewOne) {
    struct Case {
        const char* name;
        bool netPlay;
        std::optional<sf::Int32> theirs;
        MatchVerdict verdict;
    } cases[] = {
        {"ours", true, 7, MatchVerdict::Current},
        {"an earlier match", true, 6, MatchVerdict::Stale},
        {"a new match of theirs", true, 8, MatchVerdict::PeerStarted},
        {"a peer without numbers", true, std::nullopt, MatchVerdict::Current},
        {"a copy started without arguments reads no numbers", false, 3, MatchVerdict::Current},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.netPlay = c.netPlay;
        session.match = 7;
        // Stays empty for a peer without numbers, which is then judged as being in the current
        // match.
        std::optional<NetPlayReport> report;
        if (c.theirs)
            report = NetPlayReport{*c.theirs, 0, 0, -1};
        EXPECT_EQ(judgeMatch(session, report), c.verdict);
    }
}

TEST(Session, ANewCopyGetsANumberPastEveryEarlierMatch) {
    struct Case {
        const char* name;
        sf::Int32 own;
        std::optional<sf::Int32> theirs;
        // A server meeting a new client goes one past the larger number: 0 and 7 give 8. A client
        // meeting a new server takes the server's number if it is larger than its own, and
        // otherwise its own plus one: 0 and 7 give 7, 5 and 0 give 6.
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
        // The new number is above the one in the report, so the same report, judged again, belongs
        // to an earlier match. This needs the step past the peer's number: with an equal one, old
        // datagrams would pass as current.
        if (c.theirs) {
            Session server;
            server.netPlay = true;
            server.match = matchWithNewClient(c.own, report);
            EXPECT_EQ(judgeMatch(server, report), MatchVerdict::Stale)
                << "the server does not take what the client sent before it knew";
        }
    }
}

TEST(Session, ThePeerComesAndGoes) {
    Session session;
    EXPECT_FALSE(presenceLapsed(session, 5000)) << "nobody to lose yet";
    EXPECT_EQ(hear(session, 1000), PeerNews::Joined);
    EXPECT_EQ(hear(session, 1030), PeerNews::None);
    // Counted from the latest datagram at 1030, not from joining at 1000. The limit itself already
    // counts as silence.
    EXPECT_FALSE(presenceLapsed(session, 1030 + silenceMs - 1));
    // A true result also marks the peer as gone. That is why the next call returns false and the
    // next datagram is reported as Back, not None.
    EXPECT_TRUE(presenceLapsed(session, 1030 + silenceMs));
    EXPECT_FALSE(presenceLapsed(session, 9000)) << "said once";
    EXPECT_EQ(hear(session, 9000), PeerNews::Back);
    EXPECT_EQ(hear(session, 9030), PeerNews::None);
}

TEST(Session, ANewClientsCountOfUsIsTakenFromItsFirstFullHealthOn) {
    Session session;
    session.awaitingFullHealth = true;
    EXPECT_FALSE(takeHealth(session, 200)) << "counted against an earlier server";
    EXPECT_FALSE(takeHealth(session, 0));
    // Full health ends the waiting, so from here on lower values, even 0, are accepted.
    EXPECT_TRUE(takeHealth(session, fullHealth));
    EXPECT_TRUE(takeHealth(session, 450)) << "a real hit in the new match";
    EXPECT_TRUE(takeHealth(session, 0));
}

TEST(Session, EchoesThePeersNewestStampWithHowLongItWasHeld) {
    Session session;
    session.match = 3;
    NetPlayReport report = netPlayReport(session, 1000);
    EXPECT_EQ(report.match, 3);
    EXPECT_EQ(report.sentAt, 1000);
    // -1 marks an empty echo, because 0 is a real holding time.
    EXPECT_EQ(report.heldFor, -1) << "nothing to echo yet";

    noteNetPlay(session, {0, 70000, 0, -1}, 1010);
    noteNetPlay(session, {0, 69990, 0, -1}, 1015); // late: the newer one stays
    EXPECT_TRUE(session.peerSpeaksNetPlay);
    report = netPlayReport(session, 1030);
    EXPECT_EQ(report.echo, 70000);
    // Held since 1010, when the echoed stamp arrived: 1030 - 1010 = 20. The late report at 1015
    // changes neither the stamp nor the moment it is counted from.
    EXPECT_EQ(report.heldFor, 20);
}

TEST(Session, AFreshFieldBringsBothSoldiersBackAndClearsTheBullets) {
    // The flag decides only whether player2 stays placed. With another copy the soldier has to
    // wait for that copy's first soldier section; the rest of the field is reset alike.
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
        EXPECT_EQ(player2.placed, keep);
        EXPECT_TRUE(bullets.empty());
        EXPECT_FALSE(bullet2Visible);
        // The positions are left alone in both cases, so a caller that wants the soldiers
        // elsewhere has to move them itself.
        EXPECT_EQ(player1.getPosition(), sf::Vector2f(30, 40)) << "where it stands";
        EXPECT_EQ(player2.getPosition(), sf::Vector2f(300, 400));
    }
}

} // namespace
