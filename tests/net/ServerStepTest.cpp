#include "net/ServerStep.hpp"
#include "support/FakeNet.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr unsigned short clientPort = 40001;

Wire clientSoldier(float x, float y, float rotation, int health) {
    return Wire().i16(1).f32(x).f32(y).f32(rotation).i32(health);
}

struct Server {
    Player player1, player2;
    Bullet bullet2;
    std::vector<Bullet> bullets;
    ServerState state;
    FakeLink link;
    FakeClocks clocks;

    Server() { player1.sprite.setPosition(250, 250); }

    void frame() { serverStep(link, clocks, state, {player1, player2, bullet2, bullets}); }
    void receive(const Bytes& bytes, unsigned short port = clientPort) {
        link.incoming.push_back({bytes, port});
    }
};

TEST(ServerStep, SendsNothingBeforeTheClientHasSpoken) {
    Server server;
    server.clocks.send = 31;
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    EXPECT_EQ(server.clocks.sendRestarts, 1) << "the send clock restarts all the same";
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
    EXPECT_EQ(server.player1.health, 350);
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(10, 11)) << "only the first bullet";
    EXPECT_EQ(server.bullet2.sprite.getRotation(), 12);

    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(server.link.sent[0].port, clientPort);
    const Bytes expected =
        Wire().i16(3).i32(3000).i32(5000).i16(1).i32(5000).f32(250).f32(250).f32(0).i32(500).bytes;
    EXPECT_EQ(server.link.sent[0].bytes, expected);
}

TEST(ServerStep, EveryBulletSectionCarriesTheFrameStamp) {
    Server server;
    server.state.senderPort = clientPort;
    server.clocks.game = 777;
    Bullet bullet;
    bullet.sprite.setPosition(1, 2);
    bullet.sprite.setRotation(3);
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

TEST(ServerStep, ZeroBulletsLeaveTheMarkerAndTheRequestIsStillAnswered) {
    Server server;
    server.bullet2.sprite.setPosition(7, 7);
    server.clocks.game = 100;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_EQ(server.bullet2.getPosition(), sf::Vector2f(7, 7));
    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(Bytes(server.link.sent[0].bytes.begin(), server.link.sent[0].bytes.begin() + 10),
              Wire().i16(3).i32(42).i32(100).bytes);
}

TEST(ServerStep, AReplyBuiltInAFrameThatDoesNotSendIsDropped) {
    Server server;
    server.clocks.send = 29;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).i16(3).i32(42).bytes);
    server.frame();
    EXPECT_TRUE(server.link.sent.empty());
    EXPECT_EQ(server.clocks.sendRestarts, 0);

    server.clocks.send = 30;
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    EXPECT_EQ(server.link.sent[0].bytes.size(), 22u) << "no pending reply is kept";
}

TEST(ServerStep, OnlyAClientSoldierSectionRedirectsTheSending) {
    Server server;
    server.receive(clientSoldier(1, 1, 0, 500).i16(2).i32(0).bytes, clientPort);
    server.frame();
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
        EXPECT_EQ(server.state.senderPort, clientPort);
        EXPECT_EQ(server.link.sent.back().port, clientPort);
        EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(1, 1));
    }
}

} // namespace
