#pragma once

#include <SFML/Config.hpp>
#include <SFML/Graphics/Rect.hpp>
#include <SFML/System/Vector2.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sf {
class Image;
class Texture;
} // namespace sf

// One alpha byte per texel, row-major: texel (x, y) is alpha[x + y * size.x].
struct Mask {
    std::unique_ptr<sf::Uint8[]> alpha;
    sf::Vector2u size;    // the texture's size when the mask was built
    sf::IntRect solidBox; // smallest box holding every texel with alpha > 0; empty if none
    // For each row, the columns [x, y) from its first to its last texel with alpha > 0;
    // x == y when the row has none.
    std::vector<sf::Vector2i> rowSpans;
};

// Alpha masks of the textures that take part in hit tests, keyed by the texture's address.
// The cache owns every mask; callers get plain pointers that stay valid until the texture's
// mask is rebuilt or forgotten.
class MaskCache {
public:
    // Builds the mask of a texture from the image it was just made from and records it,
    // replacing (and freeing) any earlier mask of that texture.
    sf::Uint8* buildMask(const sf::Texture* texture, const sf::Image& image);

    // The texture's mask, built from a read-back of the texture when it has none yet, or
    // when the recorded one was built for another size (a new texture at a reused address).
    sf::Uint8* maskFor(const sf::Texture* texture);

    // The full record behind maskFor, for the overlap test.
    const Mask& entryFor(const sf::Texture* texture);

    // Drops the texture's mask; owners call this when their texture is destroyed.
    void forget(const sf::Texture* texture);

    // Alpha of texel (x, y); 0 outside the texture.
    static sf::Uint8 alphaAt(const sf::Uint8* mask, const sf::Texture* texture, unsigned x,
                             unsigned y);

    // The recorded mask of a texture, or nullptr; and how many are recorded.
    const Mask* find(const sf::Texture* texture) const;
    std::size_t size() const { return masks.size(); }

private:
    std::map<const sf::Texture*, Mask> masks;
};

// The process-wide cache.
MaskCache& maskCache();

// Loads an image file into the texture and records the image's alpha mask for it.
// On failure the texture and the cache are left as they were.
bool loadTextureWithMask(sf::Texture& texture, const std::string& path);
