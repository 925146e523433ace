#include "app/NetworkPlay.hpp"

#include <gtest/gtest.h>

#include <cerrno>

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
    EXPECT_EQ(linkLine({a, b}, 5000, "K7QM3XPA"),
              "Or open the link gravelock://10.1.2.3:5000/K7QM-3XPA, or "
              "gravelock://192.168.1.5:5000/K7QM-3XPA");
    EXPECT_EQ(linkLine({a}, 4444, ""), "Or open the link gravelock://10.1.2.3:4444");
    EXPECT_EQ(linkLine({}, 4444, ""), "");
    EXPECT_EQ(homeJoinCommand(b, 4444, codeOptionFor("K7QM3XPA")),
              "gravelock --join 192.168.1.5 --code K7QM-3XPA");
    EXPECT_EQ(homeJoinCommand(b, 5000), "gravelock --join 192.168.1.5 --port 5000");
}

TEST(NetworkPlay, NoAnswerFromAHomeAddressSaysToUseTheOutsideOne) {
    const std::string plain = "No answer from %:4444 yet: is the server started there, and can "
                              "UDP port 4444 reach it?";
    const std::string fromElsewhere =
        ": from another house, join with the host's line that gives its outside address "
        "(Players on the internet can join with ...)";
    struct Case {
        sf::IpAddress server;
        std::string more;
    } cases[] = {
        {{11, 26, 1, 1}, ""},
        {{203, 0, 113, 7}, ""},
        {{192, 168, 7, 2}, " 192.168.7.2 is an address inside somebody's home" + fromElsewhere},
        {{10, 1, 2, 9}, " 10.1.2.9 is an address inside somebody's home" + fromElsewhere},
        {{172, 20, 0, 1}, " 172.20.0.1 is an address inside somebody's home" + fromElsewhere},
        {{100, 64, 26, 1},
         " 100.64.26.1 is an address inside an internet provider's network" + fromElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.toString());
        std::string line = plain;
        line.replace(line.find('%'), 1, c.server.toString());
        EXPECT_EQ(noAnswerLine({c.server, 4444}), line + c.more);
    }
}

TEST(NetworkPlay, TheHostSaysAloneWhyItCannotHost) {
    EXPECT_EQ(cannotHostLine(4444, EADDRINUSE),
              "Cannot host on UDP port 4444: another copy of the game already hosts there, or "
              "another program holds the port (see which with: ss -ulpn 'sport = :4444'); close "
              "it, or host on another port with --port N");
    EXPECT_EQ(cannotHostLine(80, EACCES),
              "Cannot host on UDP port 80: ports below 1024 are kept for the system; host on "
              "another port with --port N");
    EXPECT_EQ(cannotHostLine(4444, EADDRNOTAVAIL).rfind("Cannot host on UDP port 4444: ", 0), 0u);
    EXPECT_EQ(copyHint(false), "Ctrl+C copies this line for the other player");
    EXPECT_EQ(copyHint(true), "Copied: paste it to the other player");
}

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

TEST(NetworkPlay, KeepsAllOfTheSoldierOnTheField) {
    const sf::Vector2f reach{25, 21.5f}; // the soldiers' 50 x 43 art, unturned
    struct Case {
        sf::Vector2f position, reach, kept;
    } cases[] = {
        {{250, 250}, reach, {250, 250}},
        {{25, 21.5f}, reach, {25, 21.5f}}, // touching the top-left corner
        {{10, 250}, reach, {25, 250}},
        {{-5, 250}, reach, {25, 250}},
        {{490, 250}, reach, {475, 250}},
        {{250, 10}, reach, {250, 21.5f}},
        {{250, 495}, reach, {250, 478.5f}},
        {{510, -510}, reach, {475, 21.5f}},
        {{490, 250}, {21.5f, 25}, {478.5f, 250}}, // turned a quarter
        {{100, 100}, {300, 10}, {250, 100}},      // wider than the field: in its middle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y << " reach "
                                        << c.reach.x << ", " << c.reach.y);
        EXPECT_EQ(keepOnField(c.position, c.reach, {500, 500}), c.kept);
    }
}

TEST(NetworkPlay, TheSoldiersReachFollowsItsTurn) {
    struct Case {
        float rotation;
        sf::Vector2f reach;
    } cases[] = {
        {0, {25, 21.5f}},
        {90, {21.5f, 25}},
        {180, {25, 21.5f}},
        {45, {32.88f, 32.88f}}, // (50 + 43) / 2 / sqrt(2)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        sf::Sprite sprite;
        sprite.setTextureRect({0, 0, 50, 43}); // no texture: the rectangle alone sets the bounds
        sprite.setOrigin(25, 21.5f);
        sprite.setPosition(480, 30);
        sprite.setRotation(c.rotation);
        const sf::Vector2f reach = reachOf(sprite);
        EXPECT_NEAR(reach.x, c.reach.x, 0.01f);
        EXPECT_NEAR(reach.y, c.reach.y, 0.01f);
        // Held there, every corner of the turned art is on the field.
        sprite.setPosition(keepOnField(sprite.getPosition(), reach, {500, 500}));
        const sf::FloatRect bounds = sprite.getGlobalBounds();
        EXPECT_GE(bounds.left, -0.01f);
        EXPECT_GE(bounds.top, -0.01f);
        EXPECT_LE(bounds.left + bounds.width, 500.01f);
        EXPECT_LE(bounds.top + bounds.height, 500.01f);
    }
}

TEST(NetworkPlay, TheSoldiersStartApartFacingEachOther) {
    struct Case {
        sf::Vector2u field;
        sf::Vector2f server, client;
    } cases[] = {
        {{500, 500}, {125, 250}, {375, 250}},
        {{800, 400}, {200, 200}, {600, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field.x << " x " << c.field.y);
        EXPECT_EQ(spawnPlace(false, c.field), c.server);
        EXPECT_EQ(spawnPlace(true, c.field), c.client);
        // Each aims at the other: the facing the soldier would take with the cursor on the
        // other soldier's place.
        for (const bool isClient : {false, true}) {
            SCOPED_TRACE(isClient ? "client" : "server");
            Player soldier;
            standAtSpawn(soldier, isClient, c.field);
            const sf::Vector2f other = spawnPlace(!isClient, c.field);
            sf::Sprite aimed;
            aimed.setRotation(facingAngle(soldier.getPosition(), other));
            EXPECT_NEAR(soldier.sprite.getRotation(), aimed.getRotation(), 0.01f);
            EXPECT_EQ(soldier.rotation, soldier.sprite.getRotation());
            // In its own half, wholly: the art is far narrower than a quarter of the field.
            const float half = static_cast<float>(c.field.x) / 2;
            EXPECT_TRUE(isClient ? soldier.getPosition().x > half + 25
                                 : soldier.getPosition().x < half - 25);
        }
    }
}

TEST(NetworkPlay, RStartsANewMatchOnlyWhileASoldierLiesAndTheOtherCopyPlaysAcrossTheNetwork) {
    struct Case {
        const char* name;
        bool restart, pointerInside, weFell, theyFell, netPlay, peerSpeaksNetPlay, present, wanted;
    } cases[] = {
        {"our soldier fell", true, true, true, false, true, true, true, true},
        {"theirs fell", true, true, false, true, true, true, true, true},
        {"nobody fell", true, true, false, false, true, true, true, false},
        {"R not pressed", false, true, true, false, true, true, true, false},
        {"the pointer outside the window", true, false, true, false, true, true, true, false},
        {"a copy started without arguments", true, true, true, false, false, false, true, false},
        {"the other copy was started without arguments", true, true, true, false, true, false, true,
         false},
        {"alone: the other player has left", true, true, true, false, true, true, false, false},
        {"alone: nobody came yet", true, true, false, true, true, false, false, false},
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
        session.presence.state = c.present ? PeerState::Playing : PeerState::Gone;
        EXPECT_EQ(newMatchWanted(input, player1, player2, session), c.wanted);
        EXPECT_EQ(showsNextMatchHint(player1, player2, session),
                  (c.weFell || c.theyFell) && c.peerSpeaksNetPlay && c.present);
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

namespace {

TEST(NetworkPlay, TheCornerShowsTheRoundTripOnceASecond) {
    Session session;
    session.rules = networkRules();
    session.presence.state = PeerState::Playing;
    session.peerSpeaksNetPlay = true;
    RoundTripReadout readout;
    struct Frame {
        sf::Int32 now;
        std::optional<sf::Int32> exchangeTrip; // an exchange that arrives at `now`, its trip
        bool present;
        bool changed;
        std::string text;
    } frames[] = {
        {1000, std::nullopt, true, false, ""}, // the clock not known yet
        {1110, 100, true, true, "Round trip 100 ms"},
        {1300, 60, true, false, "Round trip 100 ms"}, // a shorter trip waits for the second
        {2100, std::nullopt, true, false, "Round trip 100 ms"},
        {2110, std::nullopt, true, true, "Round trip 60 ms"},
        {2500, std::nullopt, false, true, ""}, // the other player left
        {2520, std::nullopt, true, true, "Round trip 60 ms"},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.now);
        if (f.exchangeTrip)
            // Their clock runs 40 s ahead of ours; the echo was held 10 ms.
            session.clock.exchange(f.now - *f.exchangeTrip - 10, 10,
                                   f.now + 40000 - *f.exchangeTrip / 2, f.now);
        session.presence.state = f.present ? PeerState::Playing : PeerState::Gone;
        EXPECT_EQ(readout.update(session, f.now), f.changed);
        EXPECT_EQ(readout.text(), f.text);
    }

    // A copy started without arguments shows none.
    session.rules = desktopRules();
    RoundTripReadout desktop;
    EXPECT_FALSE(desktop.update(session, 3000));
    EXPECT_EQ(desktop.text(), "");
}

} // namespace
