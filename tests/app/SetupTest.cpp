#include "app/Game.hpp"
#include "app/Match.hpp"
#include "net/NetClocks.hpp"

#include <gtest/gtest.h>

namespace {

// Runs inside a private network namespace: the match binds the game's port.
TEST(Setup, PlacesEverythingOnTheFiveHundredPixelField) {
    Match match('s');
    EXPECT_EQ(match.bindStatus, sf::Socket::Done);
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
    EXPECT_EQ(match.ui.yourHealthText.getPosition(), sf::Vector2f(320, 10));
    EXPECT_EQ(match.ui.enemyHealthText.getPosition(), sf::Vector2f(292, 50));
    EXPECT_TRUE(match.remoteArtLoaded);
    EXPECT_EQ(match.player2.sprite.getTexture(), &match.player2.texture);
    EXPECT_EQ(match.bullet2.getPosition(), sf::Vector2f(0, 0));
    EXPECT_TRUE(match.bullets.empty());
    EXPECT_EQ(match.framesSinceShot, 0);
    EXPECT_GT(match.gunBuffer.getSampleCount(), 0u);
    EXPECT_EQ(match.gunSound.getBuffer(), &match.gunBuffer);
}

TEST(Setup, SecondCopyOnTheMachineStartsWithoutThePort) {
    Match first('s');
    Match second('c');
    EXPECT_EQ(first.bindStatus, sf::Socket::Done);
    EXPECT_NE(second.bindStatus, sf::Socket::Done);
    EXPECT_TRUE(second.window.isOpen());
    EXPECT_TRUE(second.isClient());
    EXPECT_FALSE(first.isClient());
}

TEST(Setup, FirstFramesShowFullHealthAndCloseEndsTheLoop) {
    Match match('s');
    SocketLink link(match.udp);
    MatchClocks clocks(match.gameClock, match.timeSyncClock, match.sendClock);
    runFrame(match, link, clocks);
    EXPECT_EQ(match.ui.yourHealthText.getString(), "Your health: 500");
    EXPECT_EQ(match.ui.enemyHealthText.getString(), "Enemy's health: 500");
    EXPECT_FALSE(match.player1.dead);

    match.player2.health = 0;
    runFrame(match, link, clocks);
    EXPECT_TRUE(match.player2.dead);
    EXPECT_EQ(match.ui.enemyHealthText.getString(), "Enemy's health: 0");

    match.window.close();
    runFrame(match, link, clocks); // the last frame still runs every phase
    EXPECT_FALSE(match.window.isOpen());
}

} // namespace
