/*
 * Drives Player one frame at a time through update() and checks where it stands, where it faces
 * and what it remembers. Each frame is a FrameInput built by at() for the cursor and, when keys
 * matter, passed through holding(). Within an update the order counts: position and cursor are
 * sampled first, a cursor outside the field ends the frame there, and otherwise the soldier turns
 * and steps. The sampled position therefore trails the sprite by that frame's step.
 */
#include "entities/Player.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The field is fixed at 500 by 500, which is what makes 500 the last coordinate inside and 501 the
// first one tested outside.
FrameInput at(float x, float y) {
    FrameInput input;
    input.mouse = {x, y};
    input.fieldSize = {500, 500};
    return input;
}

// Takes the input by value and returns the changed copy, so it can wrap at() in a single
// expression.
FrameInput holding(FrameInput input, bool left, bool right, bool up, bool down) {
    input.left = left;
    input.right = right;
    input.up = up;
    input.down = down;
    return input;
}

TEST(Player, TurnsAboutTheCentreOfItsArt) {
    Player player;
    const sf::Vector2u size = player.texture.getSize();
    // Without this check a texture that failed to load would pass the rest, as 0 equals 0.
    ASSERT_GT(size.x, 0u);
    EXPECT_EQ(player.sprite.getOrigin(), sf::Vector2f(size.x * 0.5f, size.y * 0.5f));
    EXPECT_EQ(player.sprite.getTextureRect(), sf::IntRect(0, 0, size.x, size.y));
}

TEST(Player, InOtherArtKeepsTheSurvivorsShape) {
    Player survivor;
    Player soldier(Player::soldierArt);
    // The sprite must point at this soldier's own texture, not at one belonging to another player.
    EXPECT_EQ(soldier.sprite.getTexture(), &soldier.texture);
    // Rectangle and origin stay equal whichever art is worn, so the choice of art does not change
    // the sprite's extent or its turning point.
    EXPECT_EQ(soldier.sprite.getTextureRect(), survivor.sprite.getTextureRect());
    EXPECT_EQ(soldier.sprite.getOrigin(), survivor.sprite.getOrigin());
    sf::Image art;
    ASSERT_TRUE(art.loadFromFile(Player::soldierArt));
    const sf::Image worn = soldier.texture.copyToImage();
    // Sizes are compared before the bytes because memcmp() reads four bytes per pixel of the
    // file's size from both images and would run past a smaller one.
    ASSERT_EQ(worn.getSize(), art.getSize());
    EXPECT_EQ(
        std::memcmp(worn.getPixelsPtr(), art.getPixelsPtr(), 4 * art.getSize().x * art.getSize().y),
        0)
        << "the soldier art, not the survivor's";
}

TEST(Player, CursorOutsideTheWindowFreezesTheSoldierButRefreshesItsSamples) {
    const sf::Vector2f outside[] = {{-1, 250}, {250, -1}, {501, 250}, {250, 501}};
    for (sf::Vector2f cursor : outside) {
        SCOPED_TRACE(testing::Message() << cursor.x << "," << cursor.y);
        Player player;
        player.sprite.setPosition(250, 250);
        player.sprite.setRotation(33);
        player.sprite.move(1, 0); // position is sampled before the early return
        // Right and down are held, yet the expected place is (251, 250): the move made above is
        // kept and no key step is added.
        player.update(holding(at(cursor.x, cursor.y), false, true, false, true));
        EXPECT_EQ(player.getPosition(), sf::Vector2f(251, 250));
        EXPECT_EQ(player.sprite.getRotation(), 33);
        EXPECT_EQ(player.position, sf::Vector2f(251, 250));
        EXPECT_EQ(player.mousePosition, cursor);
        EXPECT_EQ(player.aimDirection, sf::Vector2f(0, 0));
    }
}

TEST(Player, KeysMoveFivePixelsPerAxisAndOppositesCancel) {
    struct Case {
        const char* name;
        bool left, right, up, down;
        sf::Vector2f step;
    } cases[] = {
        {"left", true, false, false, false, {-5, 0}},
        {"right", false, true, false, false, {5, 0}},
        {"up", false, false, true, false, {0, -5}},
        {"down", false, false, false, true, {0, 5}},
        {"left and right cancel", true, true, false, false, {0, 0}},
        {"up and down cancel", false, false, true, true, {0, 0}},
        {"up and right", false, true, true, false, {5, -5}},
        {"all four", true, true, true, true, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        player.sprite.setPosition(250, 250);
        player.update(holding(at(400, 100), c.left, c.right, c.up, c.down));
        EXPECT_EQ(player.getPosition(), sf::Vector2f(250, 250) + c.step);
        // The sample is taken before the keys act, so it still reads (250, 250) when the sprite
        // already stands at, say, (245, 250).
        EXPECT_EQ(player.position, sf::Vector2f(250, 250));
    }
}

TEST(Player, TurnsTowardTheCursorIncludingOnTheRightAndBottomEdges) {
    // Screen y grows downward, so a cursor below means 90 degrees and one above means 270, not
    // -90. A coordinate of exactly 500 still counts as inside.
    struct Case {
        const char* name;
        sf::Vector2f soldier, cursor;
        float rotation;
        sf::Vector2f aimDirection;
    } cases[] = {
        {"below", {250, 250}, {250, 400}, 90, {0, 1}},
        {"left", {250, 250}, {100, 250}, 180, {-1, 0}},
        {"above", {250, 250}, {250, 100}, 270, {0, -1}},
        {"right", {250, 250}, {400, 250}, 0, {1, 0}},
        {"on the right edge", {250, 250}, {500, 250}, 0, {1, 0}},
        {"on the bottom edge", {250, 250}, {250, 500}, 90, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        player.sprite.setPosition(c.soldier);
        // Right is held to show that aiming uses the place before the step. Measured from (255,
        // 250), the cursor at (250, 400) would give a direction of about (-0.03, 1) and miss the
        // tolerance.
        player.update(holding(at(c.cursor.x, c.cursor.y), false, true, false, false));
        EXPECT_NEAR(player.rotation, c.rotation, 1e-3);
        EXPECT_EQ(player.rotation, player.sprite.getRotation());
        EXPECT_NEAR(player.aimDirection.x, c.aimDirection.x, 1e-6);
        EXPECT_NEAR(player.aimDirection.y, c.aimDirection.y, 1e-6);
        EXPECT_EQ(player.getPosition(), c.soldier + sf::Vector2f(5, 0)) << "moved on the edge";
    }
}

TEST(Player, CursorOnTheSoldierKeepsTheLastAimDirection) {
    Player player;
    player.sprite.setPosition(250, 250);
    player.update(at(250, 250));
    EXPECT_EQ(player.aimDirection, sf::Vector2f(0, 0)) << "never aimed: no direction";
    EXPECT_EQ(player.rotation, 180);

    // Aiming downward first gives a direction to remember. Back on the soldier the offset is zero
    // and has no direction, so (0, 1) is kept, while the rotation is not kept and goes from 90 to
    // 180.
    player.update(at(250, 300));
    player.update(at(250, 250));
    EXPECT_EQ(player.aimDirection, sf::Vector2f(0, 1));
    EXPECT_EQ(player.rotation, 180);
}

TEST(Player, WalksPastTheWindowEdge) {
    Player player;
    player.sprite.setPosition(498, 250);
    // Three steps of 5 take x from 498 to 513. Only the cursor is held to the field's limits; the
    // soldier's own position is not clamped.
    for (int frame = 0; frame < 3; ++frame)
        player.update(holding(at(250, 250), false, true, false, false));
    EXPECT_EQ(player.getPosition(), sf::Vector2f(513, 250));
}

} // namespace
