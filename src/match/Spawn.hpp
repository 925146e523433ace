#pragma once

// Where soldiers stand on the field: their places at the start of a match, and the field's
// edges, which network play keeps all of a soldier within.

#include "entities/Player.hpp"

#include <SFML/Graphics/Sprite.hpp>

// How far a soldier's art reaches from its centre along each axis, as it is turned now.
sf::Vector2f reachOf(const sf::Sprite& sprite);

// The soldier's centre held where all of it, `reach` around the centre, is on the field (a
// soldier larger than the field stands in its middle).
sf::Vector2f keepOnField(sf::Vector2f position, sf::Vector2f reach, sf::Vector2u fieldSize);

// Where a copy's soldier stands at the start of a match, and its rotation (degrees): the
// server's in the middle of the left half, the client's of the right half, facing each other.
sf::Vector2f spawnPlace(bool isClient, sf::Vector2u fieldSize);
float spawnRotation(bool isClient);
void standAtSpawn(Player& soldier, bool isClient, sf::Vector2u fieldSize);
