/*
 * Runs a whole server one frame at a time on fake clocks and a fake link, and checks what it takes
 * from datagrams and what it sends back. A test sets the game and send clocks, queues raw
 * datagrams, calls frame(), then reads the soldiers, the bullet marker and the bytes that went
 * out. Clocks and datagrams must be in place before frame(), and a datagram goes out when there is
 * a client to send to and the send clock has reached 30. Two of the tests question Connection by
 * itself, with no server around it.
 */
#include "support/ClientFixture.hpp"
#include "support/ServerFixture.hpp"
#include "wire/ClockSync.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ServerStep, SendsNothingBeforeTheClientHasSpoken) {
    Server server;
    // The send is due from 30 on: the tests below show that 29 is too early and 30 is enough. With
    // 31 this frame does reach the moment of sending, so it is the lack of a client that keeps the
    // link empty, not the clock.
    server.clocks.send = 31;
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    EXPECT_EQ(server.clocks.sendRestarts, 1) << "the send clock restarts all the same";
}

TEST(ServerStep, OnlyTheClientsSoldierSectionPlacesItsSoldier) {
    Server server;
    // The steps share one server and run in this order, since placed is a state that lasts. The
    // first three must leave it false, the fourth sets it, and the last shows that a datagram
    // without a soldier section does not take it back.
    const struct Step {
        const char* name;
        Bytes datagram;
        bool placed;
    } steps[] = {
        {"a bullet section first", Wire().i16(2).i32(0).bytes, false},
        {"a soldier at NaN", clientSoldier(NAN, 1, 0, 500).bytes, false},
        {"a cut soldier section", Wire().i16(1).f32(1).f32(2).bytes, false},
        {"the client's soldier", clientSoldier(60, 70, 0, 500).bytes, true},
        {"then anything else leaves it placed", Wire().i16(2).i32(0).bytes, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        server.receive(step.datagram);
        server.frame();
        EXPECT_EQ(server.player2.placed, step.placed);
    }
    // Checked after the last step, so the position has outlived a datagram that carried no soldier
    // section.
    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(60, 70));
}

TEST(ServerStep, AppliesTheClientAndAnswersItsRequestAtItsPort) {
    Server server;
    // The client is met in a frame of its own because the health count in the datagram that
    // introduces a client is not taken over. The 350 sent below has to come from a client the
    // server already knows, or player1 would stay at full health.
    server.receive(clientSoldier(0, 0, 0, 500).i16(2).i32(0).bytes); // a new client at full health
    server.frame();
    server.clocks.game = 5000;
    server.clocks.send = 30;
    server.link.sent.clear();
    // A client's bullet section is the tag 2, a count, then x, y and rotation for each bullet.
    // Here the count is 3 and nine floats follow, so the request section behind them is found only
    // if all three bullets are read past, although just the first is used.
    server.receive(clientSoldier(120, 130, 45, 350)
                       .i16(2)
                       .i32(3)
                       .f32(10)
                       .f32(11)
                       .f32(12)
                       .f32(20)
                       .f32(21)
                       .f32(22)
                       .f32(30)
                       .f32(31)
                       .f32(32)
                       .i16(3)
                       .i32(3000)
                       .bytes);
    server.frame();

    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(120, 130));
    EXPECT_EQ(server.player2.sprite.getRotation(), 45);
    EXPECT_EQ(server.player1.health, 350);
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(10, 11)) << "only the first bullet";
    EXPECT_EQ(server.bullet2.sprite.getRotation(), 12);

    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(server.link.sent[0].port, clientPort);
    // The reply leads: tag 3, the request's own 3000 and the server's clock, 5000. The soldier
    // section follows with the same stamp and the server's soldier at 250, 250. Its last number is
    // the server's count of the client's soldier, player2, which is why it reads 500 although
    // player1 has just dropped to 350.
    const Bytes expected =
        Wire().i16(3).i32(3000).i32(5000).i16(1).i32(5000).f32(250).f32(250).f32(0).i32(500).bytes;
    EXPECT_EQ(server.link.sent[0].bytes, expected);
}

TEST(ServerStep, EveryBulletSectionCarriesTheFrameStamp) {
    Server server;
    // Gives the server a client without any datagram arriving, so that the frame has somewhere to
    // send and no request to answer. The expected bytes therefore start with the soldier section.
    server.other.adopt({sf::IpAddress::LocalHost, clientPort});
    server.clocks.game = 777;
    Bullet bullet;
    bullet.sprite.setPosition(1, 2);
    bullet.sprite.setRotation(3);
    server.bullets = {bullet, bullet};
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    // Unlike the client, the server writes no bullet count: each bullet gets a section of its own
    // with tag, stamp, x, y and rotation. That makes 22 bytes for the soldier and 18 for each of
    // the two bullets, 58 in all.
    const Bytes expected = Wire()
                               .i16(1)
                               .i32(777)
                               .f32(250)
                               .f32(250)
                               .f32(0)
                               .i32(500)
                               .i16(2)
                               .i32(777)
                               .f32(1)
                               .f32(2)
                               .f32(3)
                               .i16(2)
                               .i32(777)
                               .f32(1)
                               .f32(2)
                               .f32(3)
                               .bytes;
    EXPECT_EQ(server.link.sent[0].bytes, expected);
}

TEST(ServerStep, ZeroBulletsHideTheMarkerAndTheRequestIsStillAnswered) {
    Server server;
    // The marker starts out visible at a position no datagram gave it. A count of 0 must hide it
    // and leave the position alone, so 7, 7 has to survive the frame.
    server.bullet2.sprite.setPosition(7, 7);
    server.bullet2Visible = true;
    server.clocks.game = 100;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_FALSE(server.bullet2Visible);
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(7, 7));
    ASSERT_EQ(server.link.sent.size(), 1u);
    // The reply section is 10 bytes long, a 2-byte tag and two 4-byte numbers, and stands at the
    // front. Comparing just those bytes leaves the soldier section after it out of this test.
    EXPECT_EQ(Bytes(server.link.sent[0].bytes.begin(), server.link.sent[0].bytes.begin() + 10),
              Wire().i16(3).i32(42).i32(100).bytes);
}

TEST(ServerStep, TheBulletMarkerShowsOnlyWhileTheClientHasABullet) {
    Server server;
    const Bytes oneBullet = clientSoldier(1, 1, 0, 500).i16(2).i32(1).f32(5).f32(6).f32(7).bytes;
    // Each step starts from the visibility the one before left behind, so the order matters. The
    // section cut short announces 2 bullets, which needs 24 bytes of floats, and brings 12; the
    // marker must then stay as it was instead of being hidden.
    struct Step {
        const char* name;
        Bytes datagram;
        bool visible;
    } steps[] = {
        {"a bullet is placed", oneBullet, true},
        {"a soldier section alone changes nothing", clientSoldier(1, 1, 0, 500).bytes, true},
        {"a bullet section cut short changes nothing",
         clientSoldier(1, 1, 0, 500).i16(2).i32(2).f32(5).f32(6).f32(7).bytes, true},
        {"no bullets listed", clientSoldier(1, 1, 0, 500).i16(2).i32(0).bytes, false},
        {"a bullet again", oneBullet, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        server.receive(step.datagram);
        server.frame();
        EXPECT_EQ(server.bullet2Visible, step.visible);
    }
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(5, 6));
}

TEST(ServerStep, ARequestArrivingBetweenSendsIsAnsweredFirstInTheNextDatagram) {
    Server server;
    server.other.adopt({sf::IpAddress::LocalHost, clientPort});
    // One short of the 30 at which a send is due. Both frames below read their datagrams but send
    // nothing, and the send clock must not restart either, or the wait for the next send would
    // begin again.
    server.clocks.send = 29;
    server.clocks.game = 100;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(41).bytes);
    server.frame();
    server.clocks.game = 110;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    EXPECT_EQ(server.clocks.sendRestarts, 0);

    server.clocks.send = 30;
    server.clocks.game = 117;
    // No datagram arrives in this frame, so the reply comes from what the server remembered.
    // Request 42 came in at 110 and has replaced 41, yet the reply says 117: the stamp is taken
    // when sending, not when the request is read.
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(
        server.link.sent[0].bytes,
        Wire().i16(3).i32(42).i32(117).i16(1).i32(117).f32(250).f32(250).f32(0).i32(500).bytes)
        << "the newest request, stamped like the datagram that carries the reply";

    server.clocks.send = 30;
    server.frame();
    // 22 bytes are the soldier section alone. With the 10 bytes of a reply it would be 32, so the
    // remembered request has to be dropped once it has been answered.
    EXPECT_EQ(server.link.sent.back().bytes.size(), 22u) << "answered once";
}

TEST(ServerStep, TheFirstRequestIsKeptUntilTheFirstSend) {
    Server server;
    // Here the request comes in the very datagram that makes its sender the client, before any
    // send is due. Setting up the new client must not lose the request.
    server.clocks.send = 29;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    server.clocks.send = 30;
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(server.link.sent[0].bytes.size(), 32u) << "the reply goes out with the first send";
}

TEST(ServerStep, OnlyAClientSoldierSectionRedirectsTheSending) {
    Server server;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).bytes, clientPort);
    server.frame();
    // Strays from another port, once the client has gone quiet long enough to be replaced.
    server.clocks.game = silenceMs;
    // The five strays come from one port, more than the three datagrams a newcomer needs, and the
    // client's place is open to a newcomer by now. They still must not add up to a new client,
    // because none of them opens with a complete soldier section of finite numbers.
    struct Case {
        const char* name;
        Bytes bytes;
    } strays[] = {{"empty", {}},
                  {"one byte", {0x01}},
                  {"a bullet section first", Wire().i16(2).i32(0).bytes},
                  {"a cut soldier section", Wire().i16(1).f32(1).f32(2).bytes},
                  {"a soldier at NaN", clientSoldier(NAN, 1, 0, 500).bytes}};
    for (const Case& c : strays) {
        SCOPED_TRACE(c.name);
        server.receive(c.bytes, 50000);
        server.frame();
        EXPECT_EQ(server.other.peer().port, clientPort);
        EXPECT_EQ(server.link.sent.back().port, clientPort);
        EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(1, 1));
    }
}

TEST(ServerStep, StaysWithItsClientUntilThatClientFallsSilent) {
    // Every value here differs from the client's, so any part of it that leaks through shows: the
    // position 400, 400, a count of -100 for the server's soldier, and a request that would
    // lengthen the answer from 22 to 32 bytes.
    const Bytes rogue = clientSoldier(400, 400, 90, -100).i16(2).i32(0).i16(3).i32(7).bytes;
    struct Case {
        const char* name;
        sf::Int32 clientLastSpokeAt, rogueAt;
        int rogueDatagrams; // in a row, in one frame
        bool rogueTaken;
    } cases[] = {
        {"the client spoke just now", 1000, 1001, confirmDatagrams, false},
        {"the client is quiet, but not for long enough", 1000, 1000 + silenceMs - 1,
         confirmDatagrams, false},
        {"the client has been quiet long enough", 1000, 1000 + silenceMs, confirmDatagrams, true},
        {"... but one stray datagram takes nobody's place", 1000, 1000 + silenceMs, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.clocks.game = 0;
        // The first datagram makes the sender the client and the second, at clientLastSpokeAt,
        // brings the count of 450 and restarts the measure of silence. Silence is counted from
        // that second one: at silenceMs - 1 the place is still held, at exactly silenceMs it can
        // be taken.
        server.receive(clientSoldier(1, 1, 0, 500).bytes);
        server.frame();
        server.clocks.game = c.clientLastSpokeAt;
        server.receive(clientSoldier(2, 2, 0, 450).bytes);
        server.frame();
        const std::size_t sentBefore = server.link.sent.size();

        server.clocks.game = c.rogueAt;
        server.clocks.send = 30;
        // All of them are queued before one frame(), so that frame has to read several datagrams
        // from a stranger and may hand over the client's place at the last of them.
        for (int i = 0; i < c.rogueDatagrams; ++i)
            server.receive(rogue, 50000);
        server.frame();
        ASSERT_EQ(server.link.sent.size(), sentBefore + 1);
        const FakeLink::Datagram& answer = server.link.sent.back();
        if (c.rogueTaken) {
            EXPECT_EQ(server.player1.health, fullHealth)
                << "a new client brings a fresh match, and its count of an earlier server's "
                   "soldier is not ours";
            EXPECT_EQ(answer.port, 50000);
            EXPECT_EQ(answer.bytes.size(), 32u) << "and its request answered";
        } else {
            EXPECT_EQ(server.player1.health, 450) << "a stranger cannot hurt our soldier";
            EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(2, 2));
            EXPECT_EQ(answer.port, clientPort);
            EXPECT_EQ(answer.bytes.size(), 22u) << "nor get a reply";
        }
    }
}

// Who the server listens and sends to, in a match on one desktop and across a network.
TEST(ServerStep, TakesTheFirstClientAndKeepsToIt) {
    const sf::IpAddress clientMachine(10, 203, 0, 2), otherMachine(10, 203, 0, 3);
    const Endpoint client{clientMachine, 51234};
    struct Case {
        const char* name;
        bool hasClient;
        sf::Int32 quietFor; // ms since the client last spoke
        Endpoint from;
        bool opensWithSoldier, taken; // its first datagram; a newcomer only at the third
    } cases[] = {
        {"the first sender of a soldier section", false, 0, client, true, true},
        {"before any client, a datagram that is no client's", false, 0, client, false, false},
        {"the client, whatever it sends", true, 0, client, false, true},
        {"the client after a long silence", true, 60000, client, true, true},
        {"another machine while the client talks", true, 10, {otherMachine, 51234}, true, false},
        {"another port of the client's machine", true, 10, {clientMachine, 51235}, true, false},
        {"another machine, the client quiet but not for long enough",
         true,
         silenceMs - 1,
         {otherMachine, 51234},
         true,
         false},
        {"another machine once the client has been silent",
         true,
         silenceMs,
         {otherMachine, 51234},
         true,
         true},
        {"no soldier section from another machine, the client silent",
         true,
         silenceMs,
         {otherMachine, 51234},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection other;
        if (c.hasClient)
            other.adopt(client);
        // Fixes the moment of the last word at 1000, so that the 1000 + quietFor given to admits()
        // below is exactly quietFor later.
        other.hear(Arrival::SameCopy, 1000);
        const bool newcomer = c.hasClient && c.from != client;
        for (int i = 1; i <= confirmDatagrams; ++i) {
            SCOPED_TRACE(i);
            const bool taken = other.admits(c.from, c.opensWithSoldier, 1000 + c.quietFor);
            // A sender that is the client, or that finds no client there, gets its answer at the
            // first call. One that would replace a client is refused until call number
            // confirmDatagrams: for the other machine after a full silence the answers are false,
            // false, true. Where taken is false, every call must refuse.
            EXPECT_EQ(taken, c.taken && (!newcomer || i == confirmDatagrams));
            if (taken)
                break;
        }
    }
}

TEST(ServerStep, InNetworkPlaySendsOnlyToAClientThatTalks) {
    // In network play the sending stops at the same silenceMs at which another machine may take
    // the client's place, and one millisecond less still sends. On one desktop silence has no say,
    // but without a client there is still nobody to send to.
    struct Case {
        const char* name;
        bool network, hasClient;
        sf::Int32 quietFor;
        bool sends;
    } cases[] = {
        {"no client yet", true, false, 0, false},
        {"a client that talks", true, true, silenceMs - 1, true},
        {"a client silent for long", true, true, silenceMs, false},
        {"on one desktop, to the last client however long it is silent", false, true, 600000, true},
        {"on one desktop, no client yet", false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection other;
        if (c.hasClient)
            other.adopt({sf::IpAddress::LocalHost, 51234});
        other.hear(Arrival::SameCopy, -100); // the game clock wraps; silence is measured across it
        EXPECT_EQ(other.sendsTo(wrappingSum(-100, c.quietFor), c.network), c.sends);
    }
}

TEST(ServerStep, AClientOnAnotherMachineIsAnsweredThereAndHandedOverWhenSilent) {
    const sf::IpAddress first(10, 203, 0, 2), second(10, 203, 0, 4);
    Server server(Play::Network);
    server.link.incoming.push_back({clientSoldier(1, 1, 0, 500).bytes, 51000, first});
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(server.link.sent[0].address, first);
    EXPECT_EQ(server.link.sent[0].port, 51000);

    server.clocks.game = silenceMs;
    server.clocks.send = 30;
    server.frame();
    EXPECT_EQ(server.link.sent.size(), 1u) << "nothing goes to a client gone silent";

    // The newcomer's datagrams are all read in one frame, and the send due in that same frame
    // already goes to its address. The count of 400 comes in a later datagram because the one that
    // introduces a client does not set the health.
    for (int i = 0; i < confirmDatagrams; ++i)
        server.link.incoming.push_back({clientSoldier(2, 2, 0, 500).bytes, 52000, second});
    server.clocks.send = 30;
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 2u);
    EXPECT_EQ(server.link.sent[1].address, second);
    EXPECT_EQ(server.link.sent[1].port, 52000);
    server.link.incoming.push_back({clientSoldier(2, 2, 0, 400).bytes, 52000, second});
    server.frame();
    EXPECT_EQ(server.player1.health, 400);
}

// A third program's datagrams do not use up the frame's read: the server reads past them to
// its client's, and still applies at most one datagram of its client a frame.
TEST(ServerStep, ReadsPastStrangersToItsClient) {
    const sf::IpAddress clientMachine(10, 203, 0, 2), flooder(10, 203, 0, 3);
    Server server;
    server.link.incoming.push_back({clientSoldier(1, 1, 0, 500).bytes, 51000, clientMachine});
    server.frame();

    // Eighty datagrams stand in the queue ahead of the client's. Half are too short to be
    // anything, half are well formed and would move the soldier and wound player1 if they were
    // taken. At clock 100 the client has not been silent long enough, so even forty good ones in a
    // row win no place.
    for (int i = 0; i < 40; ++i) {
        server.link.incoming.push_back({{0xFF, 0x01}, 40000, flooder});
        server.link.incoming.push_back(
            {clientSoldier(300, 300, 0, -50).i16(2).i32(0).i16(3).i32(9).bytes, 40001, flooder});
    }
    server.link.incoming.push_back(
        {clientSoldier(7, 8, 0, 450).i16(2).i32(0).i16(3).i32(1234).bytes, 51000, clientMachine});
    server.link.incoming.push_back({clientSoldier(9, 9, 0, 440).bytes, 51000, clientMachine});
    server.clocks.game = 100;
    server.clocks.send = 30;
    server.frame();

    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(7, 8));
    EXPECT_EQ(server.player1.health, 450);
    ASSERT_EQ(server.link.sent.size(), 2u);
    EXPECT_EQ(server.link.sent[1].address, clientMachine);
    const Bytes& answer = server.link.sent[1].bytes;
    ASSERT_EQ(answer.size(), 32u) << "the client's request is answered";
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 10), Wire().i16(3).i32(1234).i32(100).bytes);
    // Of the 82 queued datagrams the frame has used up the 80 strays and one of the client's. The
    // position 7, 8 above shows that it was the older one; the frame below then reads 9, 9.
    EXPECT_EQ(server.link.incoming.size(), 1u) << "the client's next datagram waits a frame";

    server.frame();
    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(9, 9));
}

} // namespace

namespace {

// A server started without arguments reads past network play's sections of a network client's
// datagram, as the desktop game always has: the soldier goes where the datagram puts it at once,
// its clock and match number mean nothing, and the server's datagrams carry no such section.
TEST(ServerStep, ACopyStartedWithoutArgumentsReadsPastNetworkPlaysSections) {
    Server server;
    for (int i = 0; i < 4; ++i) {
        Wire datagram =
            clientSoldier(100 + 10.0f * static_cast<float>(i), 120, 0, 500).i16(2).i32(0);
        // Adds a section with match number 7 and a sender's clock that runs 33 ms a step from
        // 9000. The section sits behind the soldier and bullet sections, which must still be read
        // in full.
        netPlay(datagram, 7, 9000 + 33 * i, 0, -1);
        server.receive(datagram.bytes);
        server.clocks.game += 33;
        server.clocks.send = 30;
        server.frame();
        EXPECT_EQ(server.player2.getPosition(),
                  sf::Vector2f(100 + 10.0f * static_cast<float>(i), 120));
    }
    EXPECT_FALSE(server.other.speaksNetPlay);
    // The number the server gave itself on meeting its client. Had it read the 7 in the section,
    // it would have moved past it to 8.
    EXPECT_EQ(server.session.match, 1);
    EXPECT_EQ(server.link.sent.back().bytes.size(), 22u) << "nothing after its own sections";
}

} // namespace
