// A match that survives its copies stalling (a process stopped, a machine asleep) and stray
// datagrams (late, duplicated, forged), played by both copies' real steps (support/PairFixture).
#include "session/MatchNumbers.hpp"
#include "support/PairFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace {

// Where a window draws the other soldier once play has settled: within a few steps of where
// its player has it (the soldiers walk 2 px a frame).
constexpr float nearPx = 20;

// Plays on for half a second, and checks every frame of it that each window draws the other
// soldier near where its player has it.
void expectBothDrawTheOther(Pair& pair) {
    float clientWorst = 0, serverWorst = 0;
    for (sf::Int32 played = 0; played < 500; played += Pair::frameMs) {
        pair.play(Pair::frameMs);
        const float client = pair.clientGap(), server = pair.serverGap();
        clientWorst = client < 0 || clientWorst < 0 ? -1 : std::max(clientWorst, client);
        serverWorst = server < 0 || serverWorst < 0 ? -1 : std::max(serverWorst, server);
    }
    EXPECT_GE(clientWorst, 0) << "the client's window draws the server's soldier";
    EXPECT_LE(clientWorst, nearPx);
    EXPECT_GE(serverWorst, 0) << "the server's window draws the client's soldier";
    EXPECT_LE(serverWorst, nearPx);
    EXPECT_TRUE(pair.client->session.other.present());
    EXPECT_TRUE(pair.server->session.other.present());
}

TEST(Stall, BothCopiesPlayOnAfterEitherStallsOrSleeps) {
    enum class What { Stopped, Asleep };
    struct Case {
        const char* name;
        bool network, serverStalls;
        What what;
        sf::Int32 ms;
        sf::Int32 backTo; // ms after the stall from which both windows draw each other
    } cases[] = {
        {"network play, the client stopped 3 s", true, false, What::Stopped, 3000, 1000},
        {"network play, the server stopped 3 s", true, true, What::Stopped, 3000, 1000},
        {"network play, the client's machine asleep 10 s", true, false, What::Asleep, 10000, 1000},
        {"network play, the server's machine asleep 10 s", true, true, What::Asleep, 10000, 1000},
        {"network play, the client stopped 12 s", true, false, What::Stopped, 12000, 1000},
        // One datagram a frame: a full socket queue (256 datagrams, 8 s of the other's) is
        // read in about 8.5 s while the other copy's keep coming.
        {"one desktop, the client stopped 12 s", false, false, What::Stopped, 12000, 10000},
        {"one desktop, the server stopped 12 s", false, true, What::Stopped, 12000, 10000},
        {"one desktop, the client stopped 3 s", false, false, What::Stopped, 3000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(c.network ? Play::Network : Play::Desktop);
        pair.play(5000);
        ASSERT_NO_FATAL_FAILURE(expectBothDrawTheOther(pair));
        const sf::Int32 match = pair.server->session.match;

        Pair::Copy& copy = c.serverStalls ? pair.serverCopy : pair.clientCopy;
        if (c.what == What::Stopped)
            pair.stop(copy, c.ms);
        else
            pair.sleep(copy, c.ms);
        pair.play(c.ms + c.backTo);
        expectBothDrawTheOther(pair);
        EXPECT_EQ(pair.client->news(), Kinds{});
        EXPECT_EQ(pair.server->session.match, match) << "the same match goes on";
        EXPECT_EQ(pair.client->session.match, match);
        EXPECT_EQ(pair.server->player1.health, fullHealth);
        EXPECT_EQ(pair.client->player1.health, fullHealth);
    }
}

TEST(Stall, AStrayDatagramChangesNothing) {
    struct Case {
        const char* name;
        bool network;
        // What slips in, made from what the server sent so far (its latest first).
        std::function<Bytes(const Pair&)> stray;
    } cases[] = {
        {"a datagram 1.2 s late", false,
         [](const Pair& p) { return p.sentByServer[p.sentByServer.size() - 38]; }},
        {"a datagram 1.2 s late, network play", true,
         [](const Pair& p) { return p.sentByServer[p.sentByServer.size() - 38]; }},
        {"the latest, twice", false, [](const Pair& p) { return p.sentByServer.back(); }},
        {"a forgery from the server's port, its stamp far on", false,
         [](const Pair& p) {
             return serverSoldier(p.server->clocks.game + 600000, 10, 10, 0, 0).bytes;
         }},
        {"a forgery from the server's port, its stamp far back", true,
         [](const Pair& p) {
             Wire forged = serverSoldier(p.server->clocks.game - 500000, 10, 10, 0, 0);
             return netPlay(forged, p.server->session.match, p.server->clocks.game - 500000).bytes;
         }},
        {"network play, a section whose time is not its datagram's", true,
         [](const Pair& p) {
             Wire forged = serverSoldier(p.server->clocks.game, 10, 10, 0, 0);
             return netPlay(forged, p.server->session.match, p.server->clocks.game + 9000).bytes;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(c.network ? Play::Network : Play::Desktop);
        pair.play(5000);
        pair.server->player2.health = 350; // the server's bullets hit the client's soldier
        pair.play(1300);
        ASSERT_EQ(pair.client->player1.health, 350);

        for (int copy = 0; copy < 2; ++copy)
            pair.toClient(c.stray(pair));
        for (int frames = 0; frames < 60; ++frames) {
            pair.play(Pair::frameMs);
            ASSERT_EQ(pair.client->player1.health, 350) << "frame " << frames;
            ASSERT_NE(pair.client->news(), Kinds{PeerEvent::Kind::NewPeer});
        }
        expectBothDrawTheOther(pair);
    }
}

TEST(Stall, ANetworkClientsSentAtFarOnIsNotRead) {
    Pair pair(Play::Network);
    pair.play(5000);
    const Player& client = pair.client->player1;
    Wire forged = clientSoldier(client.getPosition().x, client.getPosition().y, 0, 0);
    forged.i16(2).i32(0);
    pair.toServer(
        netPlay(forged, pair.server->session.match, pair.client->clocks.game + 3600000).bytes);
    pair.play(1000);
    EXPECT_EQ(pair.server->player1.health, fullHealth);
    expectBothDrawTheOther(pair);
}

// One desktop: the server restarted while the client was stopped, so that its stamps never go
// back and the client takes it for the same one. The client goes on counting the earlier
// server's soldier at 300: the new server takes that count after a while instead of staying
// unhurt for ever.
TEST(Stall, AServerRestartedUnnoticedCanBeHurt) {
    Pair pair(Play::Desktop);
    pair.play(5000);
    pair.client->player2.health = 300;
    pair.play(500);
    ASSERT_EQ(pair.server->player1.health, 300);

    pair.stop(pair.clientCopy, 12000);
    pair.play(1000);
    pair.restartServer();
    pair.play(11000 + 12000);
    EXPECT_NE(pair.client->news(), Kinds{PeerEvent::Kind::NewPeer});
    EXPECT_EQ(pair.server->player1.health, 300) << "both windows count the same";

    pair.client->player2.health -= 50;
    pair.play(500);
    EXPECT_EQ(pair.server->player1.health, 250) << "the server's soldier can be hurt again";
}

// A fresh server that meets its first client, which still counts an earlier server's soldier.
TEST(Stall, AFirstClientsCountOfAnEarlierServerIsNotTaken) {
    Server server;
    server.receive(clientSoldier(10, 10, 0, 300).bytes);
    server.frame();
    EXPECT_EQ(server.player1.health, fullHealth);
    server.clocks.game = 40;
    server.receive(clientSoldier(10, 10, 0, fullHealth).bytes);
    server.frame();
    server.receive(clientSoldier(10, 10, 0, 450).bytes);
    server.frame();
    EXPECT_EQ(server.player1.health, 450);
}

TEST(Stall, ASectionlessDatagramCannotUndoANewMatch) {
    Pair pair(Play::Network);
    pair.play(5000);
    pair.client->player2.health = 0; // the client's bullets felled the server's soldier
    pair.play(500);
    ASSERT_TRUE(pair.server->player1.dead);

    startNewMatch(pair.client->field(), pair.client->session); // R on the client
    pair.play(500);
    ASSERT_EQ(pair.server->session.match, pair.client->session.match);
    ASSERT_FALSE(pair.server->player1.dead);

    const Player& client = pair.client->player1;
    pair.toServer(
        clientSoldier(client.getPosition().x, client.getPosition().y, 0, 0).i16(2).i32(0).bytes);
    pair.play(500);
    EXPECT_FALSE(pair.server->player1.dead);
    EXPECT_EQ(pair.server->player1.health, fullHealth);
}

TEST(Stall, TheMatchNumberWrapsAtItsTop) {
    Pair pair(Play::Network);
    pair.play(3000);
    pair.server->session.match = pair.client->session.match = INT_MAX;
    pair.client->player2.health = 0;
    pair.play(500);
    startNewMatch(pair.client->field(), pair.client->session);
    EXPECT_EQ(pair.client->session.match, INT_MIN);
    pair.play(500);
    EXPECT_EQ(pair.server->session.match, INT_MIN);
    EXPECT_EQ(pair.server->player1.health, fullHealth);
    EXPECT_FALSE(pair.server->player1.dead);
}

// A new other copy is a new clock: nothing of the old copy's may place the new one's soldier.
TEST(Stall, ANewCopysClockIsLearntAfresh) {
    for (bool newServer : {true, false}) {
        SCOPED_TRACE(newServer ? "a restarted server" : "a new client in place of a silent one");
        Pair pair(Play::Network);
        pair.play(8000);
        if (newServer) {
            pair.restartServer();
        } else {
            pair.stop(pair.clientCopy, 100000); // it falls silent, and another client comes
            pair.play(2000);
            pair.restartClient(clientPort + 1);
        }
        const StepFixture& meeting =
            newServer ? static_cast<const StepFixture&>(*pair.client) : *pair.server;
        Session& session = newServer ? pair.client->session : pair.server->session;
        const FakeClocks& ours = newServer ? pair.client->clocks : pair.server->clocks;
        const FakeClocks& theirs = newServer ? pair.server->clocks : pair.client->clocks;
        bool met = false;
        for (int step = 0; step < 250 && !met; ++step) {
            pair.play(Pair::frameMs / 2);
            const std::vector<PeerEvent::Kind> news = meeting.news();
            met = std::find(news.begin(), news.end(), PeerEvent::Kind::NewPeer) != news.end();
        }
        ASSERT_TRUE(met);
        if (session.other.clock.known()) {
            EXPECT_NEAR(session.other.clock.offset(), theirs.game - ours.game, 20)
                << "the new copy's clock, not the old one's";
        }
        pair.play(1000);
        expectBothDrawTheOther(pair);
    }
}

} // namespace
