#include "app/Game.hpp"
#include "app/Match.hpp"
#include "support/FakeNet.hpp"
#include "view/InputDevices.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"
#include "wire/Protocol.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// Runs inside a private network namespace: the match binds the game's port.
TEST(Setup, PlacesEverythingOnTheFiveHundredPixelField) {
    Match match(Role::Server);
    EXPECT_EQ(match.links.udp->localPort(), 4444);
    EXPECT_FALSE(match.links.udp->socket.isBlocking());
    EXPECT_EQ(match.view.window.getSize(), sf::Vector2u(500, 500));

    // Every frame draws the 500 x 500 field over the whole window, whatever view the window
    // had before.
    match.view.window.setView(sf::View(sf::FloatRect(0, 0, 100, 100)));
    drawFrame(match);
    EXPECT_EQ(match.view.window.getView().getCenter(), sf::Vector2f(250, 250));
    EXPECT_EQ(match.view.window.getView().getSize(), sf::Vector2f(500, 500));
    EXPECT_EQ(match.view.window.getView().getViewport(), sf::FloatRect(0, 0, 1, 1));

    const sf::Vector2u ground = match.view.backgroundTexture.getSize();
    EXPECT_EQ(match.view.backgroundSprite.getOrigin(),
              sf::Vector2f(sf::Vector2u(ground.x, ground.y)));
    EXPECT_EQ(match.view.backgroundSprite.getPosition(), sf::Vector2f(500, 500));
    EXPECT_EQ(match.view.backgroundSprite.getScale(), sf::Vector2f(1.1f, 0.7f));
    const sf::FloatRect field = match.view.backgroundSprite.getGlobalBounds();
    EXPECT_LE(field.left, 0);
    EXPECT_LE(field.top, 0) << "the ground must cover the field";

    const sf::Vector2u cursor = match.view.cursorTexture.getSize();
    EXPECT_EQ(match.view.cursorSprite.getOrigin(),
              sf::Vector2f(sf::Vector2u(cursor.x, cursor.y)) * 0.5f);

    EXPECT_EQ(match.player1.getPosition(), sf::Vector2f(250, 250));
    EXPECT_TRUE(match.player1.placed);
    EXPECT_FALSE(match.player2.placed) << "the other soldier waits for the other copy";
    EXPECT_EQ(match.view.ui.yourHealthText.getPosition(), sf::Vector2f(320, 10));
    EXPECT_EQ(match.view.ui.enemyHealthText.getPosition(), sf::Vector2f(292, 50));
    EXPECT_EQ(match.player2.sprite.getTexture(), &*match.player2.texture);
    ASSERT_TRUE(match.view.gunBuffer && match.view.gunSound) << "a silent audio device is a device";
    EXPECT_GT(match.view.gunBuffer->getSampleCount(), 0u);
    EXPECT_EQ(match.view.gunSound->getBuffer(), &*match.view.gunBuffer);

    // The gun starts cold and the list empty: a button held from the first frame fires once,
    // in frame 20.
    FrameInput input;
    input.mouse = {400, 250};
    input.leftButton = true;
    input.fieldSize = {500, 500};
    int firstShot = 0;
    for (int frame = 1; frame <= 20 && firstShot == 0; ++frame) {
        match.player1.update(input);
        shootingPhase(match, input);
        if (!match.bullets.empty())
            firstShot = frame;
    }
    EXPECT_EQ(firstShot, 20);
    EXPECT_EQ(match.bullets.size(), 1u);
}

TEST(Setup, EitherCopyMayStartFirst) {
    Match client(Role::Client);
    Match server(Role::Server);
    EXPECT_EQ(server.links.udp->localPort(), 4444);
    EXPECT_NE(client.links.udp->localPort(), 0);
    EXPECT_NE(client.links.udp->localPort(), 4444) << "the client leaves the port to the server";
}

TEST(Setup, AServerWithoutThePortSaysWhyAndStillStarts) {
    UdpConnection holder;
    ASSERT_EQ(holder.bind(4444), sf::Socket::Done);
    std::ostringstream console;
    std::streambuf* const saved = std::cout.rdbuf(console.rdbuf());
    Match server(Role::Server);
    std::cout.rdbuf(saved);
    EXPECT_NE(console.str().find("Port 4444 is taken"), std::string::npos) << console.str();
    EXPECT_TRUE(server.view.window.isOpen());
}

TEST(Setup, DeathIsRecordedBeforeDrawingAndDrawingDecidesNothing) {
    Match match(Role::Server);
    match.player2.health = 0;
    drawFrame(match);
    EXPECT_FALSE(match.player2.dead) << "drawing only draws";

    InputDevices devices;
    runFrame(match, devices);
    EXPECT_TRUE(match.player2.dead);
    EXPECT_FALSE(match.player1.dead);
}

bool waitForDatagram(UdpConnection& udp) {
    udp.socket.setBlocking(false);
    for (int attempt = 0; attempt < 200; ++attempt) {
        sf::Packet packet;
        sf::IpAddress sender;
        unsigned short port = 0;
        if (udp.socket.receive(packet, sender, port) == sf::Socket::Done)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(Setup, TheFrameInWhichTheWindowClosesStillTalksToTheOtherCopy) {
    Match match(Role::Server);
    InputDevices devices;
    runFrame(match, devices);
    EXPECT_EQ(match.view.ui.yourHealthText.getString(), "Your health: 500");

    UdpConnection client;
    ASSERT_EQ(client.bind(sf::Socket::AnyPort), sf::Socket::Done);
    // A new client's count of our soldier is taken from its first report of full health on.
    for (sf::Int32 health : {500, 300}) {
        sf::Packet datagram;
        writeClientSoldier(datagram, {100, 120}, 0, health);
        client.send(datagram, {client.peerAddress, 4444});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (health == 500)
            runFrame(match, devices);
    }

    match.view.window.close();
    runFrame(match, devices);
    EXPECT_EQ(match.player2.getPosition(), sf::Vector2f(100, 120));
    EXPECT_TRUE(match.player2.placed);
    EXPECT_EQ(match.view.ui.yourHealthText.getString(), "Your health: 300");
    EXPECT_TRUE(waitForDatagram(client)) << "the last frame still sends";
}

} // namespace

namespace {

MatchSetup playing(Play play) {
    MatchSetup setup;
    setup.play = play;
    return setup;
}

// The frame's own rules in each mode: a soldier held against the edge stays wholly on the field,
// R after a fall starts a new match with the soldier back in its half, only in network play.
TEST(Setup, TheFrameKeepsTheSoldierOnTheFieldAndTakesROnlyInNetworkPlay) {
    for (bool networkPlay : {false, true}) {
        SCOPED_TRACE(networkPlay ? "network play" : "one desktop");
        Match match(Role::Server, playing(networkPlay ? Play::Network : Play::Desktop));
        const sf::Vector2f start = networkPlay ? sf::Vector2f(125, 250) : sf::Vector2f(250, 250);
        EXPECT_EQ(match.player1.getPosition(), start);
        match.session().other.speaksNetPlay = true; // a peer that could take part
        match.session().other.hear(Arrival::SameCopy, 0);
        FrameInput input;
        input.mouse = {250, 250};
        input.fieldSize = {500, 500};
        input.right = input.down = true;
        match.player1.sprite.setPosition(498, 497);
        match.player1.update(input);
        match.features->beforeNetwork(match, input);
        const sf::FloatRect art = match.player1.sprite.getGlobalBounds();
        if (networkPlay) {
            EXPECT_NEAR(art.left + art.width, 500, 0.01f) << "wholly on the field, at its edge";
            EXPECT_NEAR(art.top + art.height, 500, 0.01f);
        } else {
            EXPECT_EQ(match.player1.getPosition(), sf::Vector2f(503, 502))
                << "the desktop rules let it walk off";
        }

        match.player2.health = 0;
        match.player2.dead = true;
        input = {};
        input.mouse = {250, 250};
        input.fieldSize = {500, 500};
        input.restart = true;
        const sf::Int32 before = match.session().match;
        const sf::Vector2f where = match.player1.getPosition();
        match.features->beforeNetwork(match, input);
        EXPECT_EQ(match.player2.dead, !networkPlay);
        EXPECT_EQ(match.session().match, networkPlay ? before + 1 : before);
        // A new match starts with the server's soldier back in the left half.
        EXPECT_EQ(match.player1.getPosition(), networkPlay ? start : where);
    }
}

// Being hit in network play: the frame after our count drops draws the soldier flashing and
// has the hit sound ready (a silent device here); a copy started without arguments neither.
TEST(Setup, AHitFlashesOurSoldierOnlyInNetworkPlay) {
    for (bool networkPlay : {false, true}) {
        SCOPED_TRACE(networkPlay ? "network play" : "one desktop");
        Match match(Role::Server, playing(networkPlay ? Play::Network : Play::Desktop));
        ASSERT_EQ(match.network != nullptr, networkPlay);
        if (!networkPlay)
            continue; // nothing flashes, nor sounds
        EXPECT_EQ(match.network->thuds(), match.view.gunSound.has_value());
        match.network->afterHits(match, 1000);
        EXPECT_FALSE(match.network->flashes());
        match.player1.health -= 50;
        match.network->afterHits(match, 1016);
        EXPECT_TRUE(match.network->flashes());
        match.network->afterHits(match, 1016 + HitFlash::flashMs);
        EXPECT_FALSE(match.network->flashes());
    }
}

} // namespace
