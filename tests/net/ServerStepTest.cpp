/*
 * Runs serverStep against a scripted link and hand-set clocks, and checks what the server takes
 * from a client's datagrams and what it sends back. A soldier section that can be applied places
 * player2 and makes its sender's port the one to send to; until then nothing goes out. The bullet
 * list and the clock request are read from the same datagram, and a request is held in ServerState
 * until a send can carry the answer. Several tests run a table of steps against one server, where
 * each expectation builds on the steps before it.
 */
#include "net/ServerStep.hpp"
#include "entities/Shooting.hpp"
#include "support/StepFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr unsigned short clientPort = 40001;

// The client's soldier section, 18 bytes: unlike the server's it has no time stamp. The health is
// the client's count for the server's soldier, so it ends up in player1.health.
Wire clientSoldier(float x, float y, float rotation, int health) {
    return Wire().i16(1).f32(x).f32(y).f32(rotation).i32(health);
}

struct Server : StepFixture {
    ServerState state;

    // The expected datagrams below repeat this position in the server's own soldier section.
    Server() { player1.sprite.setPosition(250, 250); }

    void frame() { serverStep(link, clocks, state, field()); }
    void receive(const Bytes& bytes, unsigned short port = clientPort) {
        link.incoming.push_back({bytes, port});
    }
};

TEST(ServerStep, SendsNothingBeforeTheClientHasSpoken) {
    Server server;
    // The interval has passed, so the missing port is the only thing that holds the datagram back.
    server.clocks.send = 31;
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    EXPECT_EQ(server.clocks.sendRestarts, 1) << "the send clock restarts all the same";
}

TEST(ServerStep, OnlyTheClientsSoldierSectionPlacesItsSoldier) {
    Server server;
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
    // All steps share one server, so their order matters: placed stays set once it is set, and the
    // datagrams that must not place the soldier have to come before the one that does.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        server.receive(step.datagram);
        server.frame();
        EXPECT_EQ(server.player2.placed, step.placed);
    }
    // Still where the fourth datagram put it: the bullet section after it moved nothing.
    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(60, 70));
}

// The server's bullets fly through the corner where the client's soldier waits to be placed:
// they take nothing, and the client that joins starts with its full health.
TEST(ServerStep, AClientJoinsWithTheHealthItsSoldierHadWhenPlaced) {
    Server server;
    Bullet bullet1;
    int framesSinceShot = 0;
    FrameInput idle;
    idle.fieldSize = {500, 500};
    for (sf::Vector2f at : {sf::Vector2f(0, 0), sf::Vector2f(3, 2), sf::Vector2f(-2, 3)}) {
        Bullet bullet = bullet1;
        bullet.sprite.setPosition(at);
        server.bullets.push_back(bullet);
    }
    // The bullets stay visible through these frames because a soldier that is not placed uses none
    // of them up.
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_TRUE(
            shoot(framesSinceShot, server.player1, server.player2, bullet1, server.bullets, idle)
                .bulletsVisible);
    EXPECT_EQ(server.player2.health, 500);

    server.clocks.send = 30;
    // Puts the soldier at the corner where the bullets are, so that the last shoot() can hit it.
    // The datagram is applied before the frame's send, which is why the answer goes out in this
    // same frame.
    server.receive(clientSoldier(0, 0, 0, 500).bytes);
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    const Bytes& sent = server.link.sent[0].bytes;
    // The health follows the tag (2 bytes), the time (4) and three floats (12), hence offset 18.
    // This holds only because the client asked for no clock reply, which would come first and
    // shift everything by 10 bytes.
    EXPECT_EQ(Bytes(sent.begin() + 18, sent.begin() + 22), Wire().i32(500).bytes)
        << "the health of the client's soldier";

    // This time the hits use the bullets up, so none is left to draw, and together they take 150
    // from 500.
    EXPECT_FALSE(
        shoot(framesSinceShot, server.player1, server.player2, bullet1, server.bullets, idle)
            .bulletsVisible);
    EXPECT_EQ(server.player2.health, 350) << "placed, it is hit like any soldier";
}

TEST(ServerStep, AppliesTheClientAndAnswersItsRequestAtItsPort) {
    Server server;
    server.clocks.game = 5000;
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
    // The 350 sent by the client is the health of the server's soldier; the 500 in the answer
    // below is player2's, which the client's datagram does not change.
    EXPECT_EQ(server.player1.health, 350);
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(10, 11)) << "only the first bullet";
    EXPECT_EQ(server.bullet2.sprite.getRotation(), 12);

    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(server.link.sent[0].port, clientPort);
    // The reply leads the datagram: its tag, the client's own 3000 returned unchanged, then the
    // server's clock. The soldier section follows, and without bullets there is no bullet section
    // at all, where a client would send a count of 0.
    const Bytes expected =
        Wire().i16(3).i32(3000).i32(5000).i16(1).i32(5000).f32(250).f32(250).f32(0).i32(500).bytes;
    EXPECT_EQ(server.link.sent[0].bytes, expected);
}

TEST(ServerStep, EveryBulletSectionCarriesTheFrameStamp) {
    Server server;
    // Setting the port directly stands in for a client that has joined, so no incoming datagram is
    // needed.
    server.state.senderPort = clientPort;
    server.clocks.game = 777;
    Bullet bullet;
    bullet.sprite.setPosition(1, 2);
    bullet.sprite.setRotation(3);
    // The server writes no count: every bullet gets its own 18-byte section with tag and stamp, so
    // two bullets repeat the whole section.
    server.bullets = {bullet, bullet};
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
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
    server.bullet2.sprite.setPosition(7, 7);
    server.bullet2Visible = true;
    server.clocks.game = 100;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_FALSE(server.bullet2Visible);
    // Only the flag changes; the marker keeps its old position while hidden.
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(7, 7));
    ASSERT_EQ(server.link.sent.size(), 1u);
    // The 10 bytes of the reply. An empty bullet list must not end the reading, or the request
    // behind it would be missed.
    EXPECT_EQ(Bytes(server.link.sent[0].bytes.begin(), server.link.sent[0].bytes.begin() + 10),
              Wire().i16(3).i32(42).i32(100).bytes);
}

TEST(ServerStep, TheBulletMarkerShowsOnlyWhileTheClientHasABullet) {
    Server server;
    const Bytes oneBullet = clientSoldier(1, 1, 0, 500).i16(2).i32(1).f32(5).f32(6).f32(7).bytes;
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
    // One server goes through all steps, so a step that changes nothing is expected to show the
    // value left by the one before. The cut section announces two bullets and holds one: even that
    // complete first bullet is not used.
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
    server.state.senderPort = clientPort;
    // One millisecond short of the interval, so both requests arrive while nothing may be sent.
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
    // No datagram comes in this frame. Request 42 has replaced 41, and the reply carries 117, the
    // time of sending, not 110, when the request arrived.
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(
        server.link.sent[0].bytes,
        Wire().i16(3).i32(42).i32(117).i16(1).i32(117).f32(250).f32(250).f32(0).i32(500).bytes)
        << "the newest request, stamped like the datagram that carries the reply";

    server.clocks.send = 30;
    server.frame();
    // 22 bytes are the soldier section alone; a repeated reply would make it 32.
    EXPECT_EQ(server.link.sent.back().bytes.size(), 22u) << "answered once";
}

TEST(ServerStep, ARequestIsKeptUntilThereIsAPortToAnswer) {
    Server server;
    server.clocks.send = 30;
    // A soldier section that cannot be applied adopts no port.
    server.receive(clientSoldier(NAN, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).bytes);
    server.clocks.send = 30;
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    // 10 bytes of reply and 22 of soldier. The second datagram holds no request, so the reply can
    // only answer the 42 that came behind the soldier section at NaN.
    EXPECT_EQ(server.link.sent[0].bytes.size(), 32u) << "the reply goes out with the first send";
}

TEST(ServerStep, OnlyAClientSoldierSectionRedirectsTheSending) {
    Server server;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).bytes, clientPort);
    server.frame();
    // Strays from another port, once the client has gone quiet long enough to be replaced.
    server.clocks.game = clientSilenceMs;
    struct Case {
        const char* name;
        Bytes bytes;
    } strays[] = {{"empty", {}},
                  {"one byte", {0x01}},
                  {"a bullet section first", Wire().i16(2).i32(0).bytes},
                  {"a cut soldier section", Wire().i16(1).f32(1).f32(2).bytes},
                  {"a soldier at NaN", clientSoldier(NAN, 1, 0, 500).bytes}};
    // Sending goes on to the old port after each stray, and the soldier stays at (1, 1), so a
    // failed section neither moves it nor takes over the connection.
    for (const Case& c : strays) {
        SCOPED_TRACE(c.name);
        server.receive(c.bytes, 50000);
        server.frame();
        EXPECT_EQ(server.state.senderPort, clientPort);
        EXPECT_EQ(server.link.sent.back().port, clientPort);
        EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(1, 1));
    }
}

TEST(ServerStep, StaysWithItsClientUntilThatClientFallsSilent) {
    // Its values differ from the client's in every field that is checked, so the results show
    // whose datagram was applied. The health of -100 is taken as it comes, without a lower limit.
    const Bytes rogue = clientSoldier(400, 400, 90, -100).i16(2).i32(0).i16(3).i32(7).bytes;
    struct Case {
        const char* name;
        sf::Int32 clientLastSpokeAt, rogueAt;
        bool rogueTaken;
    } cases[] = {
        {"the client spoke just now", 1000, 1001, false},
        {"the client is quiet, but not for long enough", 1000, 1000 + clientSilenceMs - 1, false},
        {"the client has been quiet long enough", 1000, 1000 + clientSilenceMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since a sender that was taken would remain the client in the
        // next one.
        Server server;
        server.clocks.game = 0;
        server.receive(clientSoldier(1, 1, 0, 450).bytes);
        server.frame();
        // The client speaks a second time so that the silence is seen to count from its latest
        // datagram. Counted from the first one at 0, the second case would already let the
        // newcomer in.
        server.clocks.game = c.clientLastSpokeAt;
        server.receive(clientSoldier(2, 2, 0, 450).bytes);
        server.frame();
        // The setup frames may have sent datagrams too, so only the increase is checked.
        const std::size_t sentBefore = server.link.sent.size();

        server.clocks.game = c.rogueAt;
        server.clocks.send = 30;
        server.receive(rogue, 50000);
        server.frame();
        ASSERT_EQ(server.link.sent.size(), sentBefore + 1);
        const FakeLink::Datagram& answer = server.link.sent.back();
        if (c.rogueTaken) {
            EXPECT_EQ(server.player1.health, -100);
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

} // namespace
