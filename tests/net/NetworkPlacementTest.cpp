// The network steps with the other soldier placed every frame: what each role draws between
// datagrams once the other copy speaks network play, and the design's placement otherwise.
#include "support/ClientFixture.hpp"
#include "support/ServerFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr sf::Int32 serverAhead = 50000; // the server's clock minus the client's

// Where a soldier walking right at 5 px a 60 Hz frame stands at `time`, from x 100 at `start`.
float trueX(sf::Int32 time, sf::Int32 start = 60000) {
    return 100.0f + 0.3f * static_cast<float>(time - start);
}

// A client whose server walks right at constant speed and sends every second frame, with no
// delay on the way; the server speaks network play or not. Returns the drawn x of each frame.
std::vector<std::pair<sf::Int32, float>> walkSeenByClient(bool serverSpeaksNetPlay) {
    Client client;
    client.state.session.rules = networkRules();
    std::vector<std::pair<sf::Int32, float>> drawn;
    for (int frame = 0; frame < 60; ++frame) {
        const sf::Int32 now = 10000 + frame * 50 / 3;
        client.clocks.game = now;
        client.clocks.send = 30;
        if (frame % 2 == 0) {
            const sf::Int32 stamp = now + serverAhead;
            Wire datagram = serverSoldier(stamp, trueX(stamp), 300, 0, 500)
                                .i16(2)
                                .i32(stamp)
                                .f32(200)
                                .f32(200)
                                .f32(90); // a bullet flying right
            if (serverSpeaksNetPlay)
                netPlay(datagram, 1, stamp, now - 8, 8); // our datagram of 8 ms ago, held 8 ms
            client.receive(datagram.bytes);
        }
        client.frame();
        drawn.push_back({now + serverAhead, client.player2.getPosition().x});
    }
    return drawn;
}

TEST(NetworkPlacement, TheClientDrawsTheServerSoldierEveryFrameWhereItIsNow) {
    const auto drawn = walkSeenByClient(true);
    for (std::size_t i = 4; i < drawn.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(drawn[i].second, trueX(drawn[i].first), 5.0f);
        EXPECT_GT(drawn[i].second, drawn[i - 1].second) << "it walks in every frame";
        EXPECT_LE(drawn[i].second - drawn[i - 1].second, 8.0f) << "no double steps";
    }
}

TEST(NetworkPlacement, AServerWithoutNetworkPlayGetsTheDesignsPlacement) {
    const auto drawn = walkSeenByClient(false);
    for (std::size_t i = 1; i < drawn.size(); i += 2)
        EXPECT_EQ(drawn[i].second, drawn[i - 1].second) << "moves only as datagrams come";
    EXPECT_EQ(drawn.back().second, trueX(drawn[drawn.size() - 2].first))
        << "before its clock is known, where it was sent";
}

TEST(NetworkPlacement, TheServerDrawsTheClientSoldierAndBulletEveryFrame) {
    Server server;
    server.state.session.rules = networkRules();
    server.bullet2.sprite.setOrigin(5, 5);
    std::vector<float> xs, bulletYs;
    for (int frame = 0; frame < 60; ++frame) {
        const sf::Int32 now = 70000 + frame * 50 / 3;
        server.clocks.game = now;
        server.clocks.send = 30;
        if (frame % 2 == 0) {
            const sf::Int32 clientTime = now - serverAhead;
            Wire datagram = clientSoldier(trueX(now, 70000), 300, 0, 500)
                                .i16(2)
                                .i32(1)
                                .f32(100)
                                .f32(100)
                                .f32(180); // flying down
            // The client takes the match number that the server gives it as a new client.
            netPlay(datagram, server.state.session.match, clientTime, now - 8, 8);
            server.receive(datagram.bytes);
        }
        server.frame();
        if (frame >= 6) {
            EXPECT_NEAR(server.player2.getPosition().x, trueX(now, 70000), 5.0f) << frame;
            EXPECT_GT(server.player2.getPosition().x, xs.back()) << "in every frame";
        }
        xs.push_back(server.player2.getPosition().x);
        bulletYs.push_back(server.bullet2.getPosition().y);
    }
    EXPECT_EQ(server.state.session.match, 1);
    // The marker flies on at 20 px a frame between reports of the same spot.
    EXPECT_GT(bulletYs[5], bulletYs[4] + 10);
    EXPECT_FLOAT_EQ(server.bullet2.getPosition().x, 100);
}

} // namespace
