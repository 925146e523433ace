#include "app/NetworkPlay.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NetworkPlay, ListensToTheServerOnlyOrToTheNetwork) {
    NetworkPlay local, network;
    network.serverAddress = sf::IpAddress(10, 1, 2, 3);
    network.port = 5000;
    const Rules desktop = desktopRules(), across = networkRules();
    EXPECT_EQ(listenFilter(false, desktop, local).address, sf::IpAddress::LocalHost);
    EXPECT_EQ(listenFilter(false, desktop, local).port, 0);
    EXPECT_EQ(listenFilter(true, desktop, local).address, sf::IpAddress::LocalHost);
    EXPECT_EQ(listenFilter(true, desktop, local).port, 4444);
    EXPECT_EQ(listenFilter(false, across, network).address, sf::IpAddress::Any);
    EXPECT_EQ(listenFilter(false, across, network).port, 0);
    EXPECT_EQ(listenFilter(true, across, network).address, network.serverAddress);
    EXPECT_EQ(listenFilter(true, across, network).port, 5000);
}

TEST(NetworkPlay, SaysOnceThatTheServerDoesNotAnswer) {
    struct Frame {
        sf::Int32 now;
        bool sent, heard, says;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    } cases[] = {
        {"nothing before the first send",
         {{0, false, false, false}, {5000, false, false, false}, {5100, true, false, false}}},
        {"3 s after the first send, once",
         {{1000, true, false, false},
          {3999, true, false, false},
          {4000, true, false, true},
          {9000, true, false, false}}},
        {"a server that answers in time is never reported",
         {{0, true, false, false}, {2999, true, true, false}, {5000, true, false, false}}},
        {"again once it was heard and then lost for 3 s",
         {{0, true, false, false},
          {3000, true, false, true},
          {3500, true, true, false},
          {6499, true, false, false},
          {6500, true, false, true},
          {20000, true, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWatch watch;
        for (const Frame& f : c.frames) {
            SCOPED_TRACE(f.now);
            EXPECT_EQ(watch.update(f.now, f.sent, f.heard), f.says);
        }
    }
}

TEST(NetworkPlay, AfterTheOtherPlayerLeftNoAnswerIsNotSaid) {
    AnswerWatch watch;
    EXPECT_FALSE(watch.update(0, true, true));
    EXPECT_FALSE(watch.update(1500, true, false));
    watch.left(); // "The other player has left", 1.5 s after the last datagram
    for (sf::Int32 now = 1516; now < 60000; now += 16)
        ASSERT_FALSE(watch.update(now, true, false)) << now;
    EXPECT_FALSE(watch.update(60000, true, true)) << "the server is back";
    EXPECT_TRUE(watch.update(63000, true, false)) << "and lost again without a word of leaving";
}

} // namespace
