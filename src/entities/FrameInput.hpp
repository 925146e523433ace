#pragma once

#include <SFML/System/Vector2.hpp>

// What the player did this frame, read once from the devices. Positions are on the field: the
// fixed view that the scene is drawn through, 500 x 500 whatever size the window has now.
struct FrameInput {
    sf::Vector2f mouse; // the pointer, mapped from window pixels through the fixed view
    bool leftButton = false;
    bool left = false, right = false, up = false, down = false; // arrows or A, D, W, S
    bool restart = false;                                       // R: a new match
    sf::Vector2u fieldSize;                                     // the fixed view's size
};

// Inclusive bounds: a cursor exactly on the right or bottom edge is inside. A point that is not
// a number (a window with no area maps the pointer to one) is outside.
bool insideField(sf::Vector2f point, sf::Vector2u fieldSize);
