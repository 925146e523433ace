// The network steps with the other soldier placed every frame: what each role draws between
// datagrams once the other copy speaks network play, and the desktop placement otherwise.
#include "support/ClientFixture.hpp"
#include "support/PairFixture.hpp"
#include "support/ServerFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    Client client(Play::Network);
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

TEST(NetworkPlacement, AServerWithoutNetworkPlayGetsTheDesktopPlacement) {
    const auto drawn = walkSeenByClient(false);
    for (std::size_t i = 1; i < drawn.size(); i += 2)
        EXPECT_EQ(drawn[i].second, drawn[i - 1].second) << "moves only as datagrams come";
    EXPECT_EQ(drawn.back().second, trueX(drawn[drawn.size() - 2].first))
        << "before its clock is known, where it was sent";
}

TEST(NetworkPlacement, TheServerDrawsTheClientSoldierAndBulletEveryFrame) {
    Server server(Play::Network);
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
            netPlay(datagram, server.session.match, clientTime, now - 8, 8);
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
    EXPECT_EQ(server.session.match, 1);
    // The marker flies on at 20 px a frame between reports of the same spot.
    EXPECT_GT(bulletYs[5], bulletYs[4] + 10);
    EXPECT_FLOAT_EQ(server.bullet2.getPosition().x, 100);
}

// Three bullets of the other copy flying right at 20 px a 60 Hz frame (1.2 px a ms), 60 px
// apart, x 200, 260 and 320 at `start`; where the copy has each at `time`.
float bulletX(int bullet, sf::Int32 time, sf::Int32 start) {
    return 200.0f + 60.0f * static_cast<float>(bullet) + 1.2f * static_cast<float>(time - start);
}

// Where a window draws the other copy's bullets in this frame: the marker, then the later ones.
std::vector<float> drawnBulletXs(const StepFixture& copy, const Session& session) {
    std::vector<float> xs;
    if (!copy.bullet2Visible)
        return xs;
    xs.push_back(copy.bullet2.getPosition().x);
    for (const sf::Vector2f& at : session.laterBulletsAt)
        xs.push_back(at.x);
    return xs;
}

TEST(NetworkPlacement, EveryBulletOfTheOtherCopyIsDrawnWhereItIsNow) {
    for (const bool isClient : {true, false}) {
        for (const bool networkPlay : {true, false}) {
            SCOPED_TRACE(testing::Message() << (isClient ? "client" : "server") << ", "
                                            << (networkPlay ? "network play" : "one desktop"));
            const Play play = networkPlay ? Play::Network : Play::Desktop;
            Client client(play);
            Server server(play);
            StepFixture& copy = isClient ? static_cast<StepFixture&>(client) : server;
            Session& session = isClient ? client.session : server.session;
            const sf::Int32 start = 20000;
            for (int frame = 0; frame < 40; ++frame) {
                const sf::Int32 now = start + frame * 50 / 3;
                copy.clocks.game = now;
                copy.clocks.send = 30;
                if (frame % 2 == 0) {
                    // Sent 4 ms ago by the other copy, whose clock runs 50 s ahead; it echoes
                    // our datagram of 16 ms ago, held 8 ms: 4 ms each way.
                    const sf::Int32 sentAt = now - 4, theirs = sentAt + serverAhead;
                    if (isClient) {
                        Wire datagram = serverSoldier(theirs, 100, 300, 0, 500);
                        for (int b = 0; b < 3; ++b)
                            datagram.i16(2)
                                .i32(theirs)
                                .f32(bulletX(b, sentAt, start))
                                .f32(200)
                                .f32(90);
                        if (networkPlay)
                            netPlay(datagram, 1, theirs, now - 16, 8);
                        client.receive(datagram.bytes);
                    } else {
                        Wire datagram = clientSoldier(100, 300, 0, 500).i16(2).i32(3);
                        for (int b = 0; b < 3; ++b)
                            datagram.f32(bulletX(b, sentAt, start)).f32(200).f32(90);
                        if (networkPlay)
                            netPlay(datagram, server.session.match, theirs, now - 16, 8);
                        server.receive(datagram.bytes);
                    }
                }
                if (isClient)
                    client.frame();
                else
                    server.frame();
                if (frame < 6)
                    continue; // the other copy's clock is learnt from the first exchanges
                SCOPED_TRACE(frame);
                const std::vector<float> xs = drawnBulletXs(copy, session);
                if (!networkPlay) {
                    EXPECT_EQ(xs.size(), 1u) << "the desktop rules draw the first bullet only";
                    continue;
                }
                ASSERT_EQ(xs.size(), 3u);
                for (int b = 0; b < 3; ++b)
                    EXPECT_NEAR(xs[static_cast<std::size_t>(b)], bulletX(b, now, start), 3.0f)
                        << "bullet " << b;
            }
        }
    }
}

// Every three seconds the server's datagram opens with a clock reply, before its soldier and
// bullets. Across a network the client takes them from that datagram too: a shot it lists is
// drawn at once, not a datagram later (when it may already have struck).
TEST(NetworkPlacement, ADatagramWithAClockReplyBringsTheServersSoldierAndBulletsToo) {
    for (const bool reply : {false, true}) {
        SCOPED_TRACE(reply ? "a reply in front" : "no reply");
        Client client(Play::Network);
        sf::Int32 now = 10000;
        for (int frame = 0; frame < 10; ++frame, now += 17) { // the server's clock is learnt
            client.clocks.game = now;
            if (frame % 2 == 0) {
                const sf::Int32 stamp = now + serverAhead;
                Wire datagram = serverSoldier(stamp, 100, 300, 0, 500)
                                    .i16(2)
                                    .i32(stamp)
                                    .f32(400)
                                    .f32(200)
                                    .f32(90);
                netPlay(datagram, 1, stamp, now - 8, 8);
                client.receive(datagram.bytes);
            }
            client.frame();
        }
        client.clocks.game = now;
        const sf::Int32 stamp = now + serverAhead;
        Wire datagram = reply ? Wire().i16(3).i32(now - 20).i32(stamp) : Wire();
        datagram.i16(1).i32(stamp).f32(120).f32(300).f32(0).i32(450);
        for (const float x : {460.0f, 60.0f}) // the second just fired
            datagram.i16(2).i32(stamp).f32(x).f32(200).f32(90);
        netPlay(datagram, 1, stamp, now - 8, 8);
        client.receive(datagram.bytes);
        client.frame();
        EXPECT_EQ(client.player1.health, 450) << "its count of our soldier";
        EXPECT_GT(client.player2.getPosition().x, 101.0f) << "its soldier heads for x 120";
        const std::vector<float> xs = drawnBulletXs(client, client.session);
        ASSERT_EQ(xs.size(), 2u);
        EXPECT_NEAR(xs[1], 60.0f, 10.0f) << "the new shot";
    }
}

// Both copies on exact clocks, the server firing along +x three times a second. The server's
// frames come every 16 ms, the client's 8 ms after each; a client frame shows until its next
// one, and in the middle of that span the server makes its next frame. So at each client frame
// a bullet drawn where the server has it is where the server's bullet stands now or after the
// server's next move, whichever the client's estimate of the server's clock counts from.
TEST(NetworkPlacement, BothWindowsDrawTheServersBulletsInTheSamePlace) {
    struct Case {
        const char* name;
        bool steps; // the server's datagrams carry its bullet clock
        float most; // px from the nearer of the server's two places
    } cases[] = {
        {"stepped with the server's frames", true, 0.5f},
        // A server whose datagrams carry no bullet clock (an earlier version of the game):
        // carried on from when its datagram left, the bullet is drawn up to a step's flight
        // (a frame, 20 px) past where the server has it, 8 ms of flight on average.
        {"carried on from when its datagram left", false, 12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(Play::Network);
        pair.withoutBulletClock = !c.steps;
        pair.serverFiresEvery = 20;
        pair.play(1000); // the clock is learnt
        std::vector<float> gaps;
        for (int half = 0; half < 200; ++half) {
            const int clientFrames = pair.clientCopy.frames;
            std::vector<float> now;
            for (const Bullet& bullet : pair.server->bullets)
                now.push_back(bullet.getPosition().x);
            pair.play(Pair::frameMs / 2);
            if (pair.clientCopy.frames == clientFrames || now.empty())
                continue;
            pair.play(Pair::frameMs / 2); // the server's next frame
            std::vector<float> next;
            for (const Bullet& bullet : pair.server->bullets)
                next.push_back(bullet.getPosition().x);
            ++half;
            // A shot is heard of with the server's next datagram: the frames before draw none.
            const std::vector<float> drawn = drawnBulletXs(*pair.client, pair.client->session);
            for (const float x : drawn) {
                if (x > 500)
                    continue; // off the window; the server drops it 100 px further on
                float gap = 1e9f;
                for (const float truth : now)
                    gap = std::min(gap, std::abs(x - truth));
                for (const float truth : next)
                    gap = std::min(gap, std::abs(x - truth));
                gaps.push_back(gap);
            }
        }
        ASSERT_GT(gaps.size(), 50u);
        std::sort(gaps.begin(), gaps.end());
        EXPECT_LE(gaps[gaps.size() / 2], c.most) << "median";
        if (!c.steps)
            EXPECT_GE(gaps[gaps.size() / 2], 8.0f) << "the fault the stepping mends";
        else
            EXPECT_LE(gaps.back(), c.most) << "every drawing";
    }
}

} // namespace
