#include "app/Game.hpp"
#include "app/InputDevices.hpp"
#include "app/Match.hpp"
#include "net/NetClocks.hpp"
#include "net/PeerLink.hpp"
#include "net/Protocol.hpp"
#include "support/FakeNet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// Runs inside a private network namespace: the match binds the game's port.
TEST(Setup, PlacesEverythingOnTheFiveHundredPixelField) {
    Match match('s');
    EXPECT_EQ(match.udp.socket.getLocalPort(), 4444);
    EXPECT_FALSE(match.udp.socket.isBlocking());
    EXPECT_EQ(match.window.getSize(), sf::Vector2u(500, 500));

    EXPECT_EQ(match.fixed.getCenter(), sf::Vector2f(250, 250));
    EXPECT_EQ(match.fixed.getSize(), sf::Vector2f(500, 500));
    EXPECT_EQ(match.fixed.getViewport(), sf::FloatRect(0, 0, 1, 1));

    const sf::Vector2u ground = match.backgroundTexture.getSize();
    EXPECT_EQ(match.backgroundSprite.getOrigin(), sf::Vector2f(ground.x, ground.y));
    EXPECT_EQ(match.backgroundSprite.getPosition(), sf::Vector2f(500, 500));
    EXPECT_EQ(match.backgroundSprite.getScale(), sf::Vector2f(1.1f, 0.7f));
    const sf::FloatRect field = match.backgroundSprite.getGlobalBounds();
    EXPECT_LE(field.left, 0);
    EXPECT_LE(field.top, 0) << "the ground must cover the field";

    const sf::Vector2u cursor = match.cursorTexture.getSize();
    EXPECT_EQ(match.cursorSprite.getOrigin(), sf::Vector2f(cursor.x * 0.5f, cursor.y * 0.5f));

    EXPECT_EQ(match.player1.getPosition(), sf::Vector2f(250, 250));
    EXPECT_EQ(match.player2.getPosition(), sf::Vector2f(0, 0));
    EXPECT_TRUE(match.player1.placed);
    EXPECT_FALSE(match.player2.placed) << "the other soldier waits for the other copy";
    EXPECT_EQ(match.ui.yourHealthText.getPosition(), sf::Vector2f(320, 10));
    EXPECT_EQ(match.ui.enemyHealthText.getPosition(), sf::Vector2f(292, 50));
    EXPECT_EQ(match.player2.sprite.getTexture(), &match.player2.texture);
    EXPECT_FALSE(match.bullet2Visible) << "no marker before the other copy has a bullet";
    EXPECT_TRUE(match.bullets.empty());
    EXPECT_EQ(match.framesSinceShot, 0);
    EXPECT_GT(match.gunBuffer.getSampleCount(), 0u);
    EXPECT_EQ(match.gunSound.getBuffer(), &match.gunBuffer);
}

TEST(Setup, EitherCopyMayStartFirst) {
    Match client('c');
    Match server('s');
    EXPECT_EQ(server.udp.socket.getLocalPort(), 4444);
    EXPECT_NE(client.udp.socket.getLocalPort(), 0);
    EXPECT_NE(client.udp.socket.getLocalPort(), 4444) << "the client leaves the port to the server";
}

TEST(Setup, AServerWithoutThePortSaysWhyAndStillStarts) {
    UdpConnection holder;
    ASSERT_EQ(holder.bind(4444), sf::Socket::Done);
    std::ostringstream console;
    std::streambuf* const saved = std::cout.rdbuf(console.rdbuf());
    Match server('s');
    std::cout.rdbuf(saved);
    EXPECT_NE(console.str().find("Port 4444 is taken"), std::string::npos) << console.str();
    EXPECT_TRUE(server.window.isOpen());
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
    Match match('s');
    SocketLink link(match.udp, listenFilter(false, match.network));
    MatchClocks clocks(match.gameClock, match.timeSyncClock, match.sendClock);
    InputDevices devices;
    runFrame(match, devices, link, clocks);
    EXPECT_EQ(match.ui.yourHealthText.getString(), "Your health: 500");

    UdpConnection client;
    ASSERT_EQ(client.bind(sf::Socket::AnyPort), sf::Socket::Done);
    sf::Packet datagram;
    writeClientSoldier(datagram, {100, 120}, 0, 300);
    client.socket.send(datagram, client.peerAddress, 4444);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    match.window.close();
    runFrame(match, devices, link, clocks);
    EXPECT_EQ(match.player2.getPosition(), sf::Vector2f(100, 120));
    EXPECT_TRUE(match.player2.placed);
    EXPECT_EQ(match.ui.yourHealthText.getString(), "Your health: 300");
    EXPECT_TRUE(waitForDatagram(client)) << "the last frame still sends";
}

} // namespace
