// Hits, which are pixel-exact: the soldiers and bullets here have art (needs a display).
#include "entities/Range.hpp"

#include <gtest/gtest.h>

namespace {

// A cursor 200 pixels straight below gives the direction (0, 1) and so a step of (0, 20). Screen y
// grows downward and a bullet at rotation 0 points up, so flying down is a half turn.
TEST(Shooting, NewBulletLeavesTheSoldierTowardTheCursor) {
    Range range;
    range.arm();
    range.framesSinceShot = shotCooldown;
    const ShootingOutcome outcome = range.frame(aimingAt(250, 450)); // straight down
    ASSERT_TRUE(outcome.fired);
    ASSERT_EQ(range.bullets.size(), 1u);
    const Bullet& bullet = range.bullets[0];
    EXPECT_EQ(bullet.displacement, sf::Vector2f(0, 20));
    EXPECT_EQ(bullet.getPosition(), sf::Vector2f(250, 270)) << "centre plus one step";
    EXPECT_FLOAT_EQ(bullet.sprite.getRotation(), 180);
    EXPECT_EQ(bullet.sprite.getOrigin(), sf::Vector2f(3, 7)) << "centred on the 6 x 14 art";
    // A sprite keeps only a pointer to its texture, so a fired bullet draws with the art held by
    // bullet1, which has to outlive it.
    EXPECT_EQ(bullet.sprite.getTexture(), &*range.bullet1.texture);
}

TEST(Shooting, DeadSoldierCannotFireButItsBulletsFlyAndHit) {
    Range range;
    range.arm();
    range.player1.dead = true;
    range.player2.sprite.setPosition(300, 100);
    // The square covers y 80 to 120. The 14-pixel bullet spans 123 to 137 here and 103 to 117
    // after its step, so the hit is found only if bullets move before the overlap test.
    range.addBullet({300, 130}, {0, -20}); // inside the square after its next step
    range.framesSinceShot = shotCooldown;

    const ShootingOutcome outcome = range.frame(aimingAt(300, 100));
    EXPECT_FALSE(outcome.fired);
    EXPECT_EQ(range.bullets.size(), 1u);
    EXPECT_EQ(range.bullets[0].getPosition(), sf::Vector2f(300, 110));
    EXPECT_EQ(range.player2.health, 450);
}

TEST(Shooting, EveryOverlappingBulletTakesFiftyAndHidesTheBullets) {
    Range range;
    range.arm();
    range.player2.sprite.setPosition(100, 100);
    range.addBullet({100, 100});
    range.addBullet({110, 95});
    range.addBullet({400, 400});

    // Two of the three bullets lie on the square, so 500 falls by 2 x 50. They stand still and are
    // not used up, so the next frame takes another 100.
    ShootingOutcome outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 400);
    EXPECT_FALSE(outcome.bulletsVisible);

    outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 300) << "bullets keep taking health while they overlap";

    range.player2.sprite.setPosition(-1000, -1000);
    outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_TRUE(outcome.bulletsVisible);
    EXPECT_EQ(range.player2.health, 300);
}

TEST(Shooting, ARemoteSoldierNotYetPlacedTakesNothingUntilItIs) {
    Range range;
    range.arm();
    range.player2.placed = false;
    range.player2.sprite.setPosition(0, 0); // where it waits for the other copy
    // The square at (0, 0) reaches from -20 to 20, so this bullet overlaps it in both frames and
    // only the placed flag changes the result.
    range.addBullet({10, 10});
    ShootingOutcome outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 500);
    EXPECT_TRUE(outcome.bulletsVisible);

    range.player2.placed = true; // the other copy's first datagram put it there
    outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 450);
    EXPECT_FALSE(outcome.bulletsVisible);
}

TEST(Shooting, DeadRemoteSoldierTakesNothingAndBulletsStayVisible) {
    Range range;
    range.arm();
    range.player2.dead = true;
    // Already below zero, so a further hit would show as -100.
    range.player2.health = -50;
    range.player2.sprite.setPosition(100, 100);
    range.addBullet({100, 100});
    const ShootingOutcome outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, -50);
    EXPECT_TRUE(outcome.bulletsVisible);
}

} // namespace
