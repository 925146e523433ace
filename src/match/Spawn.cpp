/*
 * Works out where a soldier may stand and where it starts. standAtSpawn applies the starting place
 * and rotation to the sprite, while keepOnField takes a reach, as reachOf measures it, as the
 * margin from each edge.
 */
#include "match/Spawn.hpp"

#include <algorithm>

sf::Vector2f reachOf(const sf::Sprite& sprite) {
    const sf::FloatRect bounds = sprite.getGlobalBounds();
    const sf::Vector2f at = sprite.getPosition();
    // The sprite's origin need not be the middle of its art, so the longer side counts.
    return {std::max(at.x - bounds.left, bounds.left + bounds.width - at.x),
            std::max(at.y - bounds.top, bounds.top + bounds.height - at.y)};
}

sf::Vector2f keepOnField(sf::Vector2f position, sf::Vector2f reach, sf::Vector2u fieldSize) {
    auto keep = [](float at, float around, float size) {
        // Must come first: std::clamp needs a low bound no higher than its high one.
        if (2 * around >= size)
            return size / 2;
        return std::clamp(at, around, size - around);
    };
    return {keep(position.x, reach.x, static_cast<float>(fieldSize.x)),
            keep(position.y, reach.y, static_cast<float>(fieldSize.y))};
}

sf::Vector2f spawnPlace(bool isClient, sf::Vector2u fieldSize) {
    const float quarter = static_cast<float>(fieldSize.x) / 4;
    return {isClient ? 3 * quarter : quarter, static_cast<float>(fieldSize.y) / 2};
}

float spawnRotation(bool isClient) {
    return isClient ? 180.0f : 0.0f; // the art's gun points along +x at rotation 0
}

void standAtSpawn(Player& soldier, bool isClient, sf::Vector2u fieldSize) {
    soldier.sprite.setPosition(spawnPlace(isClient, fieldSize));
    soldier.sprite.setRotation(spawnRotation(isClient));
    soldier.rotation = soldier.sprite.getRotation();
}
