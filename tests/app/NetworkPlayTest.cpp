#include "app/NetworkPlay.hpp"
#include "app/Words.hpp"

#include <gtest/gtest.h>

#include <cerrno>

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
