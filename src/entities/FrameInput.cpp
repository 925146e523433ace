#include "entities/FrameInput.hpp"

bool insideWindow(sf::Vector2f point, sf::Vector2u windowSize) {
    const float width = static_cast<float>(windowSize.x);
    const float height = static_cast<float>(windowSize.y);
    return !(point.x < 0 || point.x > width || point.y < 0 || point.y > height);
}
