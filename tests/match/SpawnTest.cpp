#include "match/Spawn.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Spawn, KeepsAllOfTheSoldierOnTheField) {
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

TEST(Spawn, TheSoldiersReachFollowsItsTurn) {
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

TEST(Spawn, TheSoldiersStartApartFacingEachOther) {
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

} // namespace
