#pragma once

#include <SFML/System/Vector2.hpp>

// What the player did this frame, read once from the devices. Window pixels throughout.
struct FrameInput {
    sf::Vector2f mouse; // relative to the window's client area, not mapped through the view
    bool leftButton = false;
    bool left = false, right = false, up = false, down = false; // arrows or A, D, W, S
    sf::Vector2u windowSize;
};

// Inclusive bounds: a cursor exactly on the right or bottom edge is inside.
bool insideWindow(sf::Vector2f point, sf::Vector2u windowSize);
