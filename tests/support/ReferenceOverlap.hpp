/*
 * Declares the plain, slow pixel-overlap test that pixelOverlap is compared against.
 */
#pragma once

#include <SFML/Config.hpp>

namespace sf {
class Sprite;
}

bool referencePixelOverlap(const sf::Sprite& first, const sf::Sprite& second,
                           sf::Uint8 alphaThreshold);
