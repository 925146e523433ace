// When each copy's datagram leaves: on the 30 ms pace as on one desktop, and in network play
// also at once in the frame that fires, with that frame's shot in it.
#include "support/PairFixture.hpp"
#include "wire/Protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// The places of the bullets a datagram lists.
std::vector<sf::Vector2f> bulletsIn(const Bytes& bytes, bool fromServer) {
    sf::Packet packet = packetOf(bytes);
    std::vector<BulletReport> bullets =
        fromServer ? readServerDatagram(packet, true).bullets : readClientDatagram(packet).bullets;
    std::vector<sf::Vector2f> places;
    for (const BulletReport& bullet : bullets)
        places.push_back(bullet.position);
    return places;
}

TEST(SendPace, InNetworkPlayAShotLeavesInTheFrameItIsFiredAndOnOneDesktopOnThePace) {
    struct Case {
        const char* name;
        bool network;
        bool server;
    } cases[] = {{"network play, the server", true, true},
                 {"network play, the client", true, false},
                 {"one desktop, the server", false, true},
                 {"one desktop, the client", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(c.network ? networkRules() : desktopRules());
        pair.serverFiresEvery = 20;
        pair.clientFiresEvery = 20;
        pair.play(10000);
        const std::vector<Bytes>& sent = c.server ? pair.sentByServer : pair.sentByClient;
        const std::vector<int>& sentIn = c.server ? pair.serverSentInFrame : pair.clientSentInFrame;
        const std::vector<Pair::Shot>& shots = c.server ? pair.serverShots : pair.clientShots;
        ASSERT_GT(shots.size(), 20u);
        const bool network = c.network;
        const std::set<int> firing = [&] {
            std::set<int> frames;
            for (const Pair::Shot& shot : shots)
                frames.insert(shot.frame);
            return frames;
        }();

        // The pace: with a frame every 16 ms, every second frame; more often only in a frame that
        // fired, in network play.
        for (std::size_t i = 1; i < sent.size(); ++i)
            if (sentIn[i] - sentIn[i - 1] < 2) {
                SCOPED_TRACE(sentIn[i]);
                EXPECT_TRUE(network && firing.count(sentIn[i]) == 1) << "off the 30 ms pace";
            }

        // Where each shot's news first leaves.
        for (const Pair::Shot& shot : shots) {
            SCOPED_TRACE(shot.frame);
            std::size_t first = 0;
            while (first < sent.size() && sentIn[first] < shot.frame)
                ++first;
            ASSERT_LT(first, sent.size());
            const std::vector<sf::Vector2f> listed = bulletsIn(sent[first], c.server);
            const bool inIt = std::find(listed.begin(), listed.end(), shot.at) != listed.end();
            if (network) {
                EXPECT_EQ(sentIn[first], shot.frame) << "a datagram leaves in the frame that fired";
                EXPECT_TRUE(inIt) << "with the shot in it, where this frame moved it";
            } else {
                // Built before the shooting: the frame's shot is in the next datagram that goes.
                EXPECT_FALSE(sentIn[first] == shot.frame && inIt);
            }
        }
    }
}

} // namespace
