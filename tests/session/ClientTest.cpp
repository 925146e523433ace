#include "support/ClientFixture.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ClientStep, SendsItsStateToTheServerPortEveryThirtyMilliseconds) {
    Client client;
    client.player1.sprite.setRotation(90);
    client.clocks.send = 29;
    client.frame();
    EXPECT_TRUE(client.link.sent.empty());

    client.clocks.send = 30;
    client.frame();
    ASSERT_EQ(client.link.sent.size(), 1u);
    EXPECT_EQ(client.link.sent[0].port, 4444);
    EXPECT_EQ(client.link.sent[0].bytes,
              Wire().i16(1).f32(250).f32(250).f32(90).i32(500).i16(2).i32(0).bytes);
    EXPECT_EQ(client.clocks.sendRestarts, 1);
}

TEST(ClientStep, AsksForTheServerClockEveryThreeWholeSeconds) {
    Client client;
    client.clocks.game = 2999;
    client.clocks.timeSync = 2.999f;
    client.frame();
    EXPECT_EQ(client.link.sent.back().bytes.size(), 24u);

    client.clocks.game = 3000;
    client.clocks.timeSync = 3.0f;
    client.clocks.send = 30;
    client.frame();
    EXPECT_EQ(client.link.sent.back().bytes.size(), 30u);
    EXPECT_EQ(Bytes(client.link.sent.back().bytes.end() - 6, client.link.sent.back().bytes.end()),
              Wire().i16(3).i32(3000).bytes);
    EXPECT_EQ(client.clocks.timeSyncRestarts, 1);
}

TEST(ClientStep, ARequestOnlyRidesOnADatagramThatGoesOut) {
    Client client;
    client.clocks.timeSync = 3.5f;
    client.clocks.send = 10;
    client.clocks.game = 3500;
    client.frame();
    EXPECT_TRUE(client.link.sent.empty());
    EXPECT_EQ(client.clocks.timeSyncRestarts, 0) << "the request waits for the next send";

    client.clocks.send = 30;
    client.clocks.game = 3517;
    client.frame();
    ASSERT_EQ(client.link.sent.size(), 1u);
    const Bytes& sent = client.link.sent[0].bytes;
    EXPECT_EQ(Bytes(sent.end() - 6, sent.end()), Wire().i16(3).i32(3517).bytes);
    EXPECT_EQ(client.clocks.timeSyncRestarts, 1) << "the next three seconds count from the send";
}

TEST(ClientStep, AReplySetsTheClockEstimateAndNothingElse) {
    Client client;
    client.clocks.gameReadings = {3040, 3040, 3041}; // the step's own reading, then the reply's two
    client.receive(Wire()
                       .i16(3)
                       .i32(3000)
                       .i32(5000)
                       .i16(1)
                       .i32(5000)
                       .f32(9)
                       .f32(9)
                       .f32(45)
                       .i32(100)
                       .i16(2)
                       .i32(5000)
                       .f32(5)
                       .f32(5)
                       .f32(5)
                       .bytes);
    client.frame();
    EXPECT_TRUE(client.other.clockSynchronised);
    EXPECT_EQ(client.other.serverTimeforClient, 5061);
    EXPECT_EQ(client.player1.health, 500);
    EXPECT_EQ(client.player2.sprite.getRotation(), 0);
    EXPECT_EQ(client.bullet2.sprite.getRotation(), 0);
    EXPECT_TRUE(client.session.timeValues.empty());
}

TEST(ClientStep, BeforeTheFirstReplyTheServerSoldierStandsWhereItWasSent) {
    Client client;
    client.receive(serverSoldier(1000, 100, 100, 45, 450).bytes);
    client.receive(serverSoldier(1033, 110, 100, 46, 400).bytes);
    client.frame();
    EXPECT_EQ(client.player2.getPosition(), sf::Vector2f(100, 100));
    EXPECT_EQ(client.player2.sprite.getRotation(), 45);
    EXPECT_EQ(client.player1.health, 450);
    client.frame();
    EXPECT_EQ(client.player2.getPosition(), sf::Vector2f(110, 100)) << "no lead without a clock";
    EXPECT_EQ(client.player2.sprite.getRotation(), 46);
    EXPECT_EQ(client.player1.health, 400);

    client.other.clockSynchronised = true;
    client.other.serverTimeforClient = 500;
    client.receive(serverSoldier(1066, 120, 100, 47, 400).bytes);
    client.frame();
    EXPECT_NEAR(client.player2.getPosition().x, 120.17151f, 0.0001f) << "predicted from here on";
}

TEST(ClientStep, TheServersSoldierIsPlacedByTheFirstPositionItGets) {
    struct Case {
        const char* name;
        bool synchronisedFirst; // a clock reply came before any soldier section
        std::vector<bool> placedAfterEach;
    } cases[] = {{"before the clock is known: each datagram places it", false, {true, true}},
                 {"after it: only once two samples give a prediction", true, {false, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        if (c.synchronisedFirst) {
            client.receive(Wire().i16(3).i32(0).i32(900).bytes);
            client.frame();
            ASSERT_TRUE(client.other.clockSynchronised);
        }
        EXPECT_FALSE(client.player2.placed);
        int time = 1000;
        for (bool placed : c.placedAfterEach) {
            client.receive(serverSoldier(time, 100, 100, 45, 500).bytes);
            client.frame();
            EXPECT_EQ(client.player2.placed, placed) << "at " << time;
            time += 33;
        }
    }
}

TEST(ClientStep, OnlyTheFirstServerBulletIsUsed) {
    Client client;
    client.other.clockSynchronised = true;
    client.other.serverTimeforClient = 1000;
    for (int time : {1000, 1033}) {
        client.receive(serverSoldier(time, 0, 0, 0, 500)
                           .i16(2)
                           .i32(time)
                           .f32(10)
                           .f32(static_cast<float>(time))
                           .f32(30)
                           .i16(2)
                           .i32(time)
                           .f32(99)
                           .f32(99)
                           .f32(99)
                           .i16(2)
                           .i32(time)
                           .f32(98)
                           .f32(98)
                           .f32(98)
                           .bytes);
        client.frame();
    }
    EXPECT_EQ(client.session.last2BulletPos, (std::vector<sf::Vector2f>{{10, 1000}, {10, 1033}}));
    EXPECT_EQ(client.bullet2.sprite.getRotation(), 30);
    EXPECT_FLOAT_EQ(client.bullet2.getPosition().x, 10);
    EXPECT_GT(client.bullet2.getPosition().y, 1033);
}

TEST(ClientStep, TheBulletMarkerShowsOnlyWhileTheServerHasABullet) {
    Client client;
    auto withBullet = [](int time) {
        return serverSoldier(time, 0, 0, 0, 500).i16(2).i32(time).f32(40).f32(50).f32(60).bytes;
    };
    struct Step {
        const char* name;
        Bytes datagram;
        bool visible;
    } steps[] = {
        {"a soldier without bullets before any", serverSoldier(1000, 0, 0, 0, 500).bytes, false},
        {"a bullet is placed", withBullet(1033), true},
        {"a reply changes nothing", Wire().i16(3).i32(1).i32(1040).bytes, true},
        {"a cut soldier section changes nothing", Wire().i16(1).i32(1100).f32(1).bytes, true},
        {"the server's bullets are gone", serverSoldier(1066, 0, 0, 0, 500).bytes, false},
        {"a reply still changes nothing", Wire().i16(3).i32(1).i32(1070).bytes, false},
        {"a new bullet", withBullet(1099), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        client.receive(step.datagram);
        client.frame();
        EXPECT_EQ(client.bullet2Visible, step.visible);
    }
    EXPECT_EQ(client.bullet2.getPosition(), sf::Vector2f(40, 50));
    EXPECT_EQ(client.bullet2.sprite.getRotation(), 60);
}

} // namespace

namespace {

// The client builds and sends first, then reads, as the desktop step has it: a request due in
// a frame is stamped with the frame's first reading of the clock, the datagram read after it
// with the next.
TEST(ClientStep, SendsBeforeItReads) {
    Client client;
    client.clocks.timeSync = 3.0f;
    client.clocks.gameReadings = {1000, 1001, 1002, 1003};
    client.receive(serverSoldier(50000, 100, 100, 0, 500).bytes);
    client.frame();
    ASSERT_EQ(client.link.sent.size(), 1u);
    const Bytes& sent = client.link.sent[0].bytes;
    EXPECT_EQ(Bytes(sent.end() - 6, sent.end()), Wire().i16(3).i32(1000).bytes);
}

} // namespace

namespace {

// A copy started without arguments reads past network play's sections that a network copy
// sends it, as the desktop game always has: it takes the soldier where the datagram puts it, learns
// nothing of the sender's clock and match, and its own datagrams carry no such section.
TEST(ClientStep, ACopyStartedWithoutArgumentsReadsPastNetworkPlaysSections) {
    Client client;
    for (int i = 0; i < 4; ++i) {
        Wire datagram =
            serverSoldier(50000 + 33 * i, 100 + 10.0f * static_cast<float>(i), 100, 0, 500);
        netPlay(datagram, 7, 50000 + 33 * i, 0, -1);
        datagram.i16(6).i32(50000).i32(16667); // the bullet clock
        client.receive(datagram.bytes);
        client.clocks.game += 33;
        client.frame();
    }
    EXPECT_FALSE(client.other.speaksNetPlay);
    EXPECT_FALSE(client.other.clock.known());
    EXPECT_EQ(client.session.match, 1) << "the number it takes at its first server, not theirs";
    EXPECT_EQ(client.link.sent.back().bytes.size(), 24u) << "nothing after its own sections";
}

} // namespace
