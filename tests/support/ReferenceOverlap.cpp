// The overlap test exactly as the game defines it, one inverse transform per sprite at every
// whole world point of the boxes' intersection. The game's pixelOverlap must give the same
// answer for every call; tests and benchmarks compare against this one.
#include "support/ReferenceOverlap.hpp"

#include "collision/MaskCache.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

// Walks the shared box column by column and returns true at the first point where both alphas are
// above the threshold, so a hit ends early and a miss costs the whole box.
bool referencePixelOverlap(const sf::Sprite& first, const sf::Sprite& second,
                           sf::Uint8 alphaThreshold) {
    sf::FloatRect intersection(0, 0, 0, 0);
    if (!first.getGlobalBounds().intersects(second.getGlobalBounds(), intersection))
        return false;
    const sf::Texture* texture1 = first.getTexture();
    const sf::Texture* texture2 = second.getTexture();
    if (!texture1 || !texture2)
        return false;

    // The masks cover whole textures, so each sprite's rectangle is needed to turn its local point
    // into a texel.
    const sf::IntRect rect1 = first.getTextureRect();
    const sf::IntRect rect2 = second.getTextureRect();
    const sf::Uint8* mask1 = maskCache().maskFor(texture1);
    const sf::Uint8* mask2 = maskCache().maskFor(texture2);

    // Both ends are exclusive. A box from 10.4 with width 3 ends at 13.4, so i runs over 10, 11,
    // 12 and 13. The cast drops the fraction, so 10 lies left of the box; the bounds check below
    // decides about such points.
    const float right = intersection.left + intersection.width;
    const float bottom = intersection.top + intersection.height;
    for (int i = static_cast<int>(intersection.left); static_cast<float>(i) < right; ++i) {
        for (int j = static_cast<int>(intersection.top); static_cast<float>(j) < bottom; ++j) {
            const sf::Vector2f point(static_cast<float>(i), static_cast<float>(j));
            const sf::Vector2f o1v = first.getInverseTransform().transformPoint(point);
            const sf::Vector2f o2v = second.getInverseTransform().transformPoint(point);
            // Strict on both sides: a local coordinate of exactly 0 counts as outside, as does one
            // equal to the width or height. Changing > to >= would change answers along the edges.
            if (!(o1v.x > 0 && o1v.y > 0 && o2v.x > 0 && o2v.y > 0 &&
                  o1v.x < static_cast<float>(rect1.width) &&
                  o1v.y < static_cast<float>(rect1.height) &&
                  o2v.x < static_cast<float>(rect2.width) &&
                  o2v.y < static_cast<float>(rect2.height)))
                continue;
            // Local x 3.7 in a rectangle whose left is 32 reads column 32 + 3 = 35.
            const sf::Uint8 alpha1 = MaskCache::alphaAt(
                mask1, texture1, static_cast<unsigned>(rect1.left + static_cast<int>(o1v.x)),
                static_cast<unsigned>(rect1.top + static_cast<int>(o1v.y)));
            // An alpha equal to the threshold does not count as solid.
            if (alpha1 <= alphaThreshold)
                continue;
            const sf::Uint8 alpha2 = MaskCache::alphaAt(
                mask2, texture2, static_cast<unsigned>(rect2.left + static_cast<int>(o2v.x)),
                static_cast<unsigned>(rect2.top + static_cast<int>(o2v.y)));
            if (alpha2 > alphaThreshold)
                return true;
        }
    }
    return false;
}
