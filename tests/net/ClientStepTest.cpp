/*
 * Drives clientStep one frame at a time with a scripted link and hand-set clocks, then checks the
 * bytes sent and the state changed. A test queues datagrams with receive(), sets the clock
 * readings and calls frame(), which takes one waiting datagram per call. ClientState carries the
 * clock estimate and the remembered positions from frame to frame, so the frames within a test
 * depend on their order.
 */
#include "net/ClientStep.hpp"
#include "support/FakeNet.hpp"

#include <gtest/gtest.h>

namespace {

struct Client {
    Player player1, player2;
    Bullet bullet2;
    std::vector<Bullet> bullets;
    ClientState state;
    FakeLink link;
    FakeClocks clocks;

    Client() { player1.sprite.setPosition(250, 250); }

    void frame() { clientStep(link, clocks, state, {player1, player2, bullet2, bullets}, 4444); }
    void receive(const Bytes& bytes) { link.incoming.push_back({bytes, 4444}); }
};

// A soldier section as the server sends it, 22 bytes with a time stamp that the client's own
// section lacks. The health is that of the receiver's soldier: it lands in player1.health, while
// position and rotation go to player2.
Wire serverSoldier(int time, float x, float y, float rotation, int health) {
    return Wire().i16(1).i32(time).f32(x).f32(y).f32(rotation).i32(health);
}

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
    // A soldier section of 18 bytes and an empty bullet list of 6 make 24; a clock request adds 6
    // more, for 30.
    EXPECT_EQ(client.link.sent.back().bytes.size(), 24u);

    client.clocks.game = 3000;
    client.clocks.timeSync = 3.0f;
    client.clocks.send = 30;
    client.frame();
    EXPECT_EQ(client.link.sent.back().bytes.size(), 30u);
    EXPECT_EQ(Bytes(client.link.sent.back().bytes.end() - 6, client.link.sent.back().bytes.end()),
              Wire().i16(3).i32(3000).bytes);
    EXPECT_EQ(client.clocks.timeSyncRestarts, 1);

    // A request built in a frame that does not send is lost, and the interval starts again.
    client.clocks.timeSync = 3.5f;
    client.clocks.send = 10;
    client.frame();
    EXPECT_EQ(client.link.sent.size(), 2u);
    EXPECT_EQ(client.clocks.timeSyncRestarts, 2);
}

TEST(ClientStep, AReplySetsTheClockEstimateAndNothingElse) {
    Client client;
    // Two readings of the game clock within one frame. The expected estimate fits 5000 + (3040 -
    // 3000) / 2 + (3041 - 3000) = 5061: the server's stamp, half the round trip and the time since
    // the request.
    client.clocks.gameReadings = {3040, 3041};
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
    EXPECT_TRUE(client.state.clockSynchronised);
    EXPECT_EQ(client.state.serverTimeforClient, 5061);
    EXPECT_EQ(client.player1.health, 500);
    EXPECT_EQ(client.player2.sprite.getRotation(), 0);
    EXPECT_EQ(client.bullet2.sprite.getRotation(), 0);
    EXPECT_TRUE(client.state.timeValues.empty());
}

TEST(ClientStep, BeforeTheFirstReplyRotationAndHealthFollowButNotThePosition) {
    Client client;
    client.receive(serverSoldier(1000, 100, 100, 45, 450).bytes);
    client.receive(serverSoldier(1033, 110, 100, 46, 400).bytes);
    // A frame takes only the oldest waiting datagram, so the second one is applied by the next
    // frame.
    client.frame();
    EXPECT_EQ(client.player2.sprite.getRotation(), 45);
    EXPECT_EQ(client.player1.health, 450);
    client.frame();
    EXPECT_EQ(client.player2.sprite.getRotation(), 46);
    EXPECT_EQ(client.player1.health, 400);
    EXPECT_EQ(client.player2.getPosition(), sf::Vector2f(0, 0));

    client.state.clockSynchronised = true;
    client.state.serverTimeforClient = 500;
    client.receive(serverSoldier(1066, 120, 100, 47, 400).bytes);
    client.frame();
    // The positions from before the reply were kept, since one datagram alone gives no speed. 10
    // px in 33 ms, over the 566 ms between 500 and 1066 counted as 0.566 s, adds 10 / 33 * 0.566 =
    // 0.1715 to the reported 120.
    EXPECT_NEAR(client.player2.getPosition().x, 120.17151f, 0.0001f);
}

TEST(ClientStep, OnlyTheFirstServerBulletIsUsed) {
    Client client;
    client.state.clockSynchronised = true;
    client.state.serverTimeforClient = 1000;
    // The first bullet's y equals its time, so the remembered positions show which datagram they
    // came from; a 99 or 98 would mean that a later section was used.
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
    EXPECT_EQ(client.state.last2BulletPos, (std::vector<sf::Vector2f>{{10, 1000}, {10, 1033}}));
    EXPECT_EQ(client.bullet2.sprite.getRotation(), 30);
    EXPECT_FLOAT_EQ(client.bullet2.getPosition().x, 10);
    // Past the last reported 1033: the marker is carried on along the line of the two remembered
    // positions.
    EXPECT_GT(client.bullet2.getPosition().y, 1033);
}

TEST(ClientStep, AServerWithoutBulletsLeavesTheMarker) {
    Client client;
    client.bullet2.sprite.setPosition(3, 4);
    client.receive(serverSoldier(1000, 0, 0, 0, 500).bytes);
    client.frame();
    EXPECT_TRUE(client.state.last2BulletPos.empty());
    EXPECT_EQ(client.bullet2.getPosition(), sf::Vector2f(3, 4));
}

} // namespace
