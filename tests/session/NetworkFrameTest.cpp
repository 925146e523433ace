// A frame's network work around its shooting phase: when each copy's datagram leaves (on the
// 30 ms pace as on one desktop, and in network play also at once in the frame that fires, with
// that frame's shot in it), and what a frame reads before it is drawn.
#include "support/ClientFixture.hpp"
#include "support/PairFixture.hpp"
#include "support/ServerFixture.hpp"
#include "wire/Protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// Each way of playing, each role.
struct Case {
    const char* name;
    bool network;
    bool server;
};
constexpr Case eachWayAndRole[] = {{"network play, the server", true, true},
                                   {"network play, the client", true, false},
                                   {"one desktop, the server", false, true},
                                   {"one desktop, the client", false, false}};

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

TEST(NetworkFrame, InNetworkPlayAShotLeavesInTheFrameItIsFiredAndOnOneDesktopOnThePace) {
    for (const Case& c : eachWayAndRole) {
        SCOPED_TRACE(c.name);
        Pair pair(c.network ? Play::Network : Play::Desktop);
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

// A datagram that comes while the frame shoots and sends (after its first read) is read before
// the frame is drawn in network play; as on one desktop it waits for the next frame.
TEST(NetworkFrame, InNetworkPlayWhatComesWhileTheFrameShootsIsReadBeforeItIsDrawn) {
    for (const Case& c : eachWayAndRole) {
        SCOPED_TRACE(c.name);
        const Play play = c.network ? Play::Network : Play::Desktop;
        Server server(play);
        Client client(play);
        server.clocks.game = client.clocks.game = 5000;
        const Session& session = c.server ? server.session : client.session;
        const auto comes = [&] {
            Wire datagram =
                c.server ? clientSoldier(100, 120, 0, 500) : serverSoldier(9000, 100, 120, 0, 450);
            netPlay(datagram, 1, c.server ? 4000 : 9000);
            if (c.server)
                server.receive(datagram.bytes);
            else
                client.receive(datagram.bytes);
            return false;
        };
        if (c.server)
            server.frame(comes);
        else
            client.frame(comes);
        EXPECT_EQ(session.other.present(), c.network) << "heard in the frame it came in";
        const StepFixture& copy = c.server ? static_cast<const StepFixture&>(server) : client;
        EXPECT_EQ(copy.news(), c.network ? Kinds{PeerEvent::Kind::Joined} : Kinds{});
        if (!c.server) {
            EXPECT_EQ(client.player1.health, c.network ? 450 : 500);
        }
        if (c.server)
            server.frame();
        else
            client.frame();
        EXPECT_TRUE(session.other.present()) << "and in the next frame as on one desktop";
    }
}

} // namespace
