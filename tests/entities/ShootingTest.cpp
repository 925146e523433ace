// The shooting rules that need no art: cadence, direction, flight and dropping.
#include "entities/Range.hpp"

#include <gtest/gtest.h>

namespace {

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
        range.framesSinceShot = shotCooldown;
        EXPECT_EQ(range.frame(aimingAt(c.cursor.x, c.cursor.y)).fired, c.fires);
    }
}

TEST(Shooting, CursorOnTheSoldierNeverMakesANonFiniteBullet) {
    Range range;
    range.framesSinceShot = shotCooldown;
    EXPECT_FALSE(range.frame(aimingAt(250, 250)).fired) << "a soldier that never aimed";

    range.frame(aimingAt(400, 250, false));
    range.framesSinceShot = shotCooldown;
    ASSERT_TRUE(range.frame(aimingAt(250, 250)).fired);
    EXPECT_EQ(range.bullets.back().displacement, sf::Vector2f(20, 0)) << "the last direction";
    for (int frame = 0; frame < 30; ++frame)
        range.frame(aimingAt(250, 250, false));
    EXPECT_TRUE(range.bullets.empty());
}

TEST(Shooting, BulletsAreDroppedOnlyBeyondAHundredPixelsOutside) {
    struct Case {
        const char* name;
        sf::Vector2f start, step;
    } cases[] = {{"left", {-99, 250}, {-1, 0}},
                 {"right", {599, 250}, {1, 0}},
                 {"top", {250, -99}, {0, -1}},
                 {"bottom", {250, 599}, {0, 1}}};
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

} // namespace
