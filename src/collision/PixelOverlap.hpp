#pragma once

#include <SFML/Config.hpp>

namespace sf {
class Sprite;
}

// True when some whole world point is covered by a texel of both sprites whose alpha is
// strictly above alphaThreshold. Honours position, rotation, scale, origin and texture
// rectangle of both sprites. Builds a missing mask on the way (see MaskCache).
bool pixelOverlap(const sf::Sprite& first, const sf::Sprite& second, sf::Uint8 alphaThreshold);
