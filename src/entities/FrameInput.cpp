/*
 * Tests a point with comparisons that must all hold, which NaN always fails.
 */
#include "entities/FrameInput.hpp"

bool insideField(sf::Vector2f point, sf::Vector2u fieldSize) {
    const float width = static_cast<float>(fieldSize.x);
    const float height = static_cast<float>(fieldSize.y);
    return point.x >= 0 && point.x <= width && point.y >= 0 && point.y <= height;
}
