/*
 * Drives shoot() one frame at a time and checks when a shot is fired, how bullets fly and leave
 * the field, and what they do to the remote soldier. Each test builds its own Range, which holds
 * the soldiers, the bullets and the shot counter between frames. A test sets that state directly,
 * runs frames with a made-up input, then reads the returned outcome together with the bullets and
 * health left in the Range. Setting the counter to shotCooldown makes a shot due in the next
 * frame, without playing the wait.
 */
#include "entities/Shooting.hpp"
#include "collision/MaskCache.hpp"
#include "support/Fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The 500 x 500 field fixes the numbers used below: the cursor counts as inside from 0 to 500, and
// bullets are kept from -100 to 600.
FrameInput aimingAt(float x, float y, bool button = true) {
    FrameInput input;
    input.mouse = {x, y};
    input.leftButton = button;
    input.fieldSize = {500, 500};
    return input;
}

// The local soldier at the centre and a remote soldier made of a fully opaque 40 x 40 square,
// placed by the other copy far away until a test moves it.
struct Range {
    Player player1, player2;
    // The pattern that addBullet() copies; fired bullets also point at its texture, so it must
    // live as long as they do.
    Bullet bullet1;
    std::vector<Bullet> bullets;
    // Carried from frame to frame by shoot(). Starting at 0 makes a new Range wait out the
    // cooldown before its first shot.
    int framesSinceShot = 0;

    Range() {
        player1.sprite.setPosition(250, 250);
        const sf::Image square = solidImage(40, 40);
        player2.texture.loadFromImage(square);
        // The mask is built for the address of this texture, so the sprite has to use this same
        // object and not a copy.
        maskCache().buildMask(&player2.texture, square);
        player2.sprite.setTexture(player2.texture, true);
        // Half of 40, which makes the sprite's position the centre of the square: at (100, 100) it
        // covers 80 to 120 both ways.
        player2.sprite.setOrigin(20, 20);
        player2.sprite.setPosition(-1000, -1000);
        player2.placed = true;
    }

    ShootingOutcome frame(const FrameInput& input) {
        // Runs before shoot(), so a shot starts from the soldier as this frame's input leaves it.
        player1.update(input);
        return shoot(framesSinceShot, player1, player2, bullet1, bullets, input);
    }

    // A bullet standing still at a place, as if fired earlier.
    void addBullet(sf::Vector2f position, sf::Vector2f displacement = {0, 0}) {
        Bullet bullet = bullet1;
        bullet.sprite.setPosition(position);
        bullet.displacement = displacement;
        bullets.push_back(bullet);
    }
};

// The counter starts again with each shot, so a held button fires at an even pace. Frame 80 would
// be next, and the loop ends at 65.
TEST(Shooting, HeldButtonFiresInFrameTwentyThenEveryTwentyFrames) {
    Range range;
    std::vector<int> shotFrames;
    for (int frame = 1; frame <= 65; ++frame)
        if (range.frame(aimingAt(400, 250)).fired)
            shotFrames.push_back(frame);
    EXPECT_EQ(shotFrames, (std::vector<int>{20, 40, 60}));
}

TEST(Shooting, FiresOnlyWithTheCursorInsideTheWindowEdgesIncluded) {
    struct Case {
        const char* name;
        sf::Vector2f cursor;
        bool fires;
    } cases[] = {{"inside", {400, 250}, true},      {"right edge", {500, 250}, true},
                 {"bottom edge", {250, 500}, true}, {"left of the window", {-1, 250}, false},
                 {"above", {250, -1}, false},       {"beyond the right edge", {501, 250}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Range range;
        range.frame(aimingAt(400, 250, false)); // aim once so that a direction exists
        // Makes a shot due, so that only the cursor's place decides whether it is fired.
        range.framesSinceShot = shotCooldown;
        EXPECT_EQ(range.frame(aimingAt(c.cursor.x, c.cursor.y)).fired, c.fires);
    }
}

TEST(Shooting, NewBulletLeavesTheSoldierTowardTheCursor) {
    Range range;
    range.framesSinceShot = shotCooldown;
    const ShootingOutcome outcome = range.frame(aimingAt(250, 450)); // straight down
    ASSERT_TRUE(outcome.fired);
    ASSERT_EQ(range.bullets.size(), 1u);
    const Bullet& bullet = range.bullets[0];
    EXPECT_EQ(bullet.displacement, sf::Vector2f(0, 20));
    EXPECT_EQ(bullet.getPosition(), sf::Vector2f(250, 270)) << "centre plus one step";
    EXPECT_FLOAT_EQ(bullet.sprite.getRotation(), 180);
    // Range loads no art for bullet1, so the expected centre is worked out from whatever size its
    // texture has.
    const sf::Vector2u size = range.bullet1.texture.getSize();
    EXPECT_EQ(bullet.sprite.getOrigin(), sf::Vector2f(size.x * 0.5f, size.y * 0.5f));
    EXPECT_EQ(bullet.sprite.getTexture(), &range.bullet1.texture);
}

// With the cursor on the soldier the vector between them has length zero, and dividing by that
// length would give NaN. A soldier with no earlier direction therefore holds its fire, and one
// that has aimed keeps its last direction, here to the right.
TEST(Shooting, CursorOnTheSoldierNeverMakesANonFiniteBullet) {
    Range range;
    range.framesSinceShot = shotCooldown;
    EXPECT_FALSE(range.frame(aimingAt(250, 250)).fired) << "a soldier that never aimed";

    range.frame(aimingAt(400, 250, false));
    range.framesSinceShot = shotCooldown;
    ASSERT_TRUE(range.frame(aimingAt(250, 250)).fired);
    EXPECT_EQ(range.bullets.back().displacement, sf::Vector2f(20, 0)) << "the last direction";
    // The bullet is at x 270 after its first frame and passes 600 on the 17th of these, at 610. A
    // NaN position compares false with any bound, so such a bullet could stay in the list for
    // good.
    for (int frame = 0; frame < 30; ++frame)
        range.frame(aimingAt(250, 250, false));
    EXPECT_TRUE(range.bullets.empty());
}

TEST(Shooting, DeadSoldierCannotFireButItsBulletsFlyAndHit) {
    Range range;
    range.player1.dead = true;
    range.player2.sprite.setPosition(300, 100);
    range.addBullet({300, 130}, {0, -20}); // inside the square after its next step
    // A shot is due, the button is held and the cursor is inside, so being dead is the only thing
    // that stops it.
    range.framesSinceShot = shotCooldown;

    const ShootingOutcome outcome = range.frame(aimingAt(300, 100));
    EXPECT_FALSE(outcome.fired);
    EXPECT_EQ(range.bullets.size(), 1u);
    EXPECT_EQ(range.bullets[0].getPosition(), sf::Vector2f(300, 110));
    EXPECT_EQ(range.player2.health, 450);
}

TEST(Shooting, BulletsAreDroppedOnlyBeyondAHundredPixelsOutside) {
    struct Case {
        const char* name;
        sf::Vector2f start, step;
    } cases[] = {{"left", {-99, 250}, {-1, 0}},
                 {"right", {599, 250}, {1, 0}},
                 {"top", {250, -99}, {0, -1}},
                 {"bottom", {250, 599}, {0, 1}}};
    // Each bullet starts one pixel short of its limit. On the left, -99 steps to -100 and stays,
    // then to -101 and is dropped; on the right the limit is 500 + 100.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Range range;
        range.addBullet(c.start, c.step);
        range.frame(aimingAt(250, 250, false)); // exactly 100 outside: stays
        ASSERT_EQ(range.bullets.size(), 1u);
        range.frame(aimingAt(250, 250, false)); // one step beyond
        EXPECT_TRUE(range.bullets.empty());
    }
}

// Guards the removal of bullets during the pass over the list. Stepping on after an erase would
// skip the neighbour that slid into its place, and a survivor handled twice would stand at 340,
// not 320.
TEST(Shooting, NeighboursLeavingTogetherAreBothDroppedAndTheNextMovesOnce) {
    Range range;
    range.addBullet({590, 100}, {20, 0});
    range.addBullet({595, 200}, {20, 0});
    range.addBullet({300, 300}, {20, 0});
    range.addBullet({-95, 400}, {-20, 0});
    range.frame(aimingAt(250, 250, false));
    ASSERT_EQ(range.bullets.size(), 1u);
    EXPECT_EQ(range.bullets[0].getPosition(), sf::Vector2f(320, 300));
}

TEST(Shooting, EveryOverlappingBulletTakesFiftyAndHidesTheBullets) {
    Range range;
    range.player2.sprite.setPosition(100, 100);
    range.addBullet({100, 100});
    range.addBullet({110, 95});
    range.addBullet({400, 400});

    // Two bullets overlap, so 500 drops to 400. Hits do not remove bullets, so the same two take
    // 100 more in the next frame.
    ShootingOutcome outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 400);
    EXPECT_FALSE(outcome.bulletsVisible);

    outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 300) << "bullets keep taking health while they overlap";

    // Visibility follows the current frame's overlap and is not remembered: with the soldier gone
    // the bullets show again, and the health lost stays lost.
    range.player2.sprite.setPosition(-1000, -1000);
    outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_TRUE(outcome.bulletsVisible);
    EXPECT_EQ(range.player2.health, 300);
}

TEST(Shooting, ARemoteSoldierNotYetPlacedTakesNothingUntilItIs) {
    Range range;
    range.player2.placed = false;
    range.player2.sprite.setPosition(0, 0); // where it waits for the other copy
    // Lies on the square, which covers -20 to 20 while the soldier waits at the origin. The bullet
    // has no displacement, so both frames test the same overlap.
    range.addBullet({10, 10});
    ShootingOutcome outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 500);
    EXPECT_TRUE(outcome.bulletsVisible);

    range.player2.placed = true; // the other copy's first datagram put it there
    outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, 450);
    EXPECT_FALSE(outcome.bulletsVisible);
}

// A dead soldier is left out of the hit test altogether: the overlap neither lowers the count past
// -50 nor hides the bullets.
TEST(Shooting, DeadRemoteSoldierTakesNothingAndBulletsStayVisible) {
    Range range;
    range.player2.dead = true;
    range.player2.health = -50;
    range.player2.sprite.setPosition(100, 100);
    range.addBullet({100, 100});
    const ShootingOutcome outcome = range.frame(aimingAt(250, 250, false));
    EXPECT_EQ(range.player2.health, -50);
    EXPECT_TRUE(outcome.bulletsVisible);
}

} // namespace
