#include "app/NetworkPlay.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NetworkPlay, TellsTheOtherPlayerHowToJoin) {
    const sf::IpAddress a(10, 1, 2, 3), b(192, 168, 1, 5);
    struct Case {
        std::vector<sf::IpAddress> addresses;
        unsigned short port;
        std::string line;
    } cases[] = {
        {{a}, 4444, "Waiting for a player: they can join with gravelock --join 10.1.2.3"},
        {{a, b},
         4444,
         "Waiting for a player: they can join with gravelock --join 10.1.2.3, or gravelock "
         "--join 192.168.1.5"},
        {{a},
         5000,
         "Waiting for a player: they can join with gravelock --join 10.1.2.3 --port 5000"},
        {{},
         4444,
         "Waiting for a player, but this machine has no network address other than loopback, "
         "so another machine cannot join it yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(waitingLine(c.addresses, c.port), c.line);
    }
    EXPECT_EQ(joinedLine({{10, 1, 2, 4}, 51234}), "A player joined from 10.1.2.4:51234");
    EXPECT_EQ(noAnswerLine({{10, 1, 2, 9}, 4444}),
              "No answer from 10.1.2.9:4444 yet: is the server started there, and can UDP port "
              "4444 reach it?");
}

TEST(NetworkPlay, ListensToTheServerOnlyOrToTheNetwork) {
    NetworkPlay local, network;
    network.enabled = true;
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

TEST(NetworkPlay, KeepsTheSoldierOnTheField) {
    struct Case {
        sf::Vector2f position, kept;
    } cases[] = {
        {{250, 250}, {250, 250}}, {{-5, 250}, {0, 250}},    {{505, 250}, {500, 250}},
        {{250, -5}, {250, 0}},    {{250, 505}, {250, 500}}, {{-5, -5}, {0, 0}},
        {{0, 500}, {0, 500}},     {{510, 510}, {500, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y);
        EXPECT_EQ(keepOnField(c.position, {500, 500}), c.kept);
    }
}

TEST(NetworkPlay, RStartsANewMatchOnlyWhileASoldierLiesAndBothCopiesPlayAcrossTheNetwork) {
    struct Case {
        const char* name;
        bool restart, pointerInside, weFell, theyFell, netPlay, peerSpeaksNetPlay, wanted;
    } cases[] = {
        {"our soldier fell", true, true, true, false, true, true, true},
        {"theirs fell", true, true, false, true, true, true, true},
        {"nobody fell", true, true, false, false, true, true, false},
        {"R not pressed", false, true, true, false, true, true, false},
        {"the pointer outside the window", true, false, true, false, true, true, false},
        {"a copy started without arguments", true, true, true, false, false, false, false},
        {"the other copy was started without arguments", true, true, true, false, true, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInput input;
        input.restart = c.restart;
        input.fieldSize = {500, 500};
        input.mouse = c.pointerInside ? sf::Vector2f(100, 100) : sf::Vector2f(-10, 100);
        Player player1, player2;
        player1.dead = c.weFell;
        player2.dead = c.theyFell;
        Session session;
        session.rules = rulesFor(c.netPlay);
        session.peerSpeaksNetPlay = c.peerSpeaksNetPlay;
        EXPECT_EQ(newMatchWanted(input, player1, player2, session), c.wanted);
        EXPECT_EQ(showsNextMatchHint(player1, player2, session),
                  (c.weFell || c.theyFell) && c.peerSpeaksNetPlay);
    }
}

TEST(NetworkPlay, SaysWhenTheOtherPlayerComesGoesOrStartsAgain) {
    const Endpoint server{{192, 168, 1, 20}, 4444}, client{{192, 168, 1, 21}, 51234};
    struct Case {
        bool isClient;
        PeerNews news;
        std::string line;
    } cases[] = {
        {true, PeerNews::Joined, "Reached the server at 192.168.1.20:4444"},
        {true, PeerNews::Back, "Reached the server at 192.168.1.20:4444 again"},
        {true, PeerNews::NewPeer,
         "The server at 192.168.1.20:4444 is a new one: a new match starts"},
        {true, PeerNews::NewMatch, "The other player started a new match"},
        {false, PeerNews::Joined, "A player joined from 192.168.1.21:51234"},
        {false, PeerNews::Back, "The player at 192.168.1.21:51234 is back"},
        {false, PeerNews::NewPeer, "A player joined from 192.168.1.21:51234: a new match starts"},
        {true, PeerNews::None, ""},
        {false, PeerNews::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(peerLine(c.isClient, c.news, c.isClient ? server : client), c.line);
    }
    EXPECT_EQ(leftLine(true), "The other player has left");
    EXPECT_EQ(leftLine(false), "The other player has left; waiting for a player");
}

} // namespace
