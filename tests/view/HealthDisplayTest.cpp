/*
 * Checks that both health captions print a signed count after their fixed words, down to the
 * lowest 32-bit value, and that a new HealthDisplay has a loaded font for its two texts.
 */
#include "view/HealthDisplay.hpp"
#include "view/Words.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HealthDisplay, StringsShowTheSignedCount) {
    struct Case {
        sf::Int32 health;
        const char* yours;
        const char* enemys;
    } cases[] = {
        {500, "Your health: 500", "Enemy's health: 500"},
        {0, "Your health: 0", "Enemy's health: 0"},
        {-50, "Your health: -50", "Enemy's health: -50"},
        {-2147483647 - 1, "Your health: -2147483648", "Enemy's health: -2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(yourHealthString(c.health), c.yours);
        EXPECT_EQ(enemyHealthString(c.health), c.enemys);
    }
}

TEST(HealthDisplay, BothTextsDrawWithTheLoadedGameFont) {
    HealthDisplay ui;
    EXPECT_GT(ui.font.getInfo().family.size(), 0u) << "the font file did not load";
    // An sf::Text holds only a pointer to its font, so both must point at this object's member.
    for (const sf::Text* text : {&ui.yourHealthText, &ui.enemyHealthText})
        EXPECT_EQ(text->getFont(), &ui.font);
}

} // namespace
