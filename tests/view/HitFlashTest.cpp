#include "view/HitFlash.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(HitFlash, FlashesAndCuesTheSoundWhenHealthDrops) {
    struct Frame {
        sf::Int32 now, health;
        bool cue, flashing;
    } frames[] = {
        {1000, 350, false, false}, // the first count seen: a copy that joined a wounded soldier
        {1016, 350, false, false},
        {1033, 300, true, true},
        {1050, 300, false, true},
        {1282, 300, false, true},  // 249 ms after the hit
        {1283, 300, false, false}, // 250 ms
        {1300, 250, true, true},
        {1316, 200, true, true}, // a second hit at once starts the flash again
        {1560, 200, false, true},
        {1566, 200, false, false},
        {2000, 500, false, false}, // a new match: back to full health
        {2016, 0, true, true},
    };
    HitFlash flash;
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.now);
        EXPECT_EQ(flash.update(f.health, f.now), f.cue);
        EXPECT_EQ(flash.flashing(f.now), f.flashing);
    }
}

TEST(HitFlash, TheFlashLastsAcrossTheClocksWrap) {
    HitFlash flash;
    const sf::Int32 top = std::numeric_limits<sf::Int32>::max();
    flash.update(500, top - 100);
    EXPECT_TRUE(flash.update(450, top - 10));
    EXPECT_TRUE(flash.flashing(std::numeric_limits<sf::Int32>::min() + 200));
    EXPECT_FALSE(flash.flashing(std::numeric_limits<sf::Int32>::min() + 300));
}

} // namespace
