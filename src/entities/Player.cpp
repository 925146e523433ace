/*
 * Moves the local soldier one step per update from that frame's input. Aim and facing are both
 * measured from the position before the step, and a cursor off the field skips walking and turning
 * alike.
 */
#include "entities/Player.hpp"

#include "collision/MaskCache.hpp"
#include "entities/LoadFailure.hpp"

#include <cmath>

Player::Player() {
    if (!loadTextureWithMask(texture, survivorArt))
        reportLoadFailure(true);
    sprite.setTexture(texture, false);
    const sf::Vector2u size = texture.getSize();
    sprite.setOrigin(static_cast<float>(size.x * 0.5), static_cast<float>(size.y * 0.5));
}

Player::Player(const char* art) : Player() {
    if (!loadTextureWithMask(texture, art))
        reportLoadFailure(true);
    sprite.setTexture(texture, false);
}

Player::~Player() {
    maskCache().forget(&texture);
}

void Player::update(const FrameInput& input) {
    position = getPosition();
    mousePosition = input.mouse;
    if (!insideField(mousePosition, input.fieldSize))
        return;

    aim = mousePosition - position;
    const float length = std::sqrt(aim.x * aim.x + aim.y * aim.y);
    // With the cursor right on the soldier there is no direction: keep the last one.
    if (length > 0)
        aimDirection = aim / length;

    if (input.left)
        sprite.move(-speedX, 0);
    if (input.right)
        sprite.move(speedX, 0);
    if (input.up)
        sprite.move(0, -speedY);
    if (input.down)
        sprite.move(0, speedY);

    sprite.setRotation(facingAngle(position, mousePosition));
    // Read back because SFML reduces the angle to [0, 360).
    rotation = sprite.getRotation();
}

// The vector is taken backwards, which the added 180 undoes while bringing the result into about 0
// to 360: a cursor 10 pixels straight below gives atan2(-10, 0), or -90 degrees, and so 90.
float facingAngle(sf::Vector2f from, sf::Vector2f to) {
    return std::atan2(from.y - to.y, from.x - to.x) * 180.0f / 3.1415927f + 180.0f;
}
