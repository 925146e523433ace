/*
 * Keeps one alpha mask per texture, so that hit tests read transparency from memory instead of
 * fetching pixels back from the graphics card. Loading an image records its mask at once through
 * buildMask; a texture without a fitting record gets one on its first lookup through entryFor.
 * Either way findSolidTexels measures the solid area before the mask goes into the shared map.
 */
#include "collision/MaskCache.hpp"

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <algorithm>

namespace {

// Where the solid texels are, so that the overlap test can skip what cannot hit.
void findSolidTexels(Mask& mask) {
    const std::size_t width = mask.size.x, height = mask.size.y;
    mask.rowSpans.assign(height, sf::Vector2i(0, 0));
    mask.columnSpans.assign(width, sf::Vector2i(0, 0));
    // A texture's side is at most the driver's maximum (thousands of texels): it fits an int.
    auto widen = [](sf::Vector2i& span, std::size_t place) {
        // An empty span has x == y, so the first texel replaces it rather than stretching it from
        // 0: texels 3 and 7 turn (0, 0) into (3, 4), then (3, 8).
        const int at = static_cast<int>(place);
        span = span.x < span.y ? sf::Vector2i(std::min(span.x, at), std::max(span.y, at + 1))
                               : sf::Vector2i(at, at + 1);
    };
    sf::Vector2i columns, rows; // spans of the whole mask
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            if (mask.alpha[x + y * width] > 0) {
                widen(mask.rowSpans[y], x);
                widen(mask.columnSpans[x], y);
                widen(columns, x);
                widen(rows, y);
            }
    mask.solidBox = columns.x < columns.y
                        ? sf::IntRect(columns.x, rows.x, columns.y - columns.x, rows.y - rows.x)
                        : sf::IntRect();
}

} // namespace

sf::Uint8* MaskCache::buildMask(const sf::Texture* texture, const sf::Image& image) {
    const sf::Vector2u size = texture->getSize();
    Mask mask;
    mask.size = size;
    mask.alpha.reset(new sf::Uint8[static_cast<std::size_t>(size.x) * size.y]);
    for (unsigned y = 0; y < size.y; ++y)
        for (unsigned x = 0; x < size.x; ++x)
            mask.alpha[x + y * size.x] = image.getPixel(x, y).a;
    findSolidTexels(mask);

    Mask& entry = masks[texture];
    entry = std::move(mask); // frees the earlier array, if any
    return entry.alpha.get();
}

// Size is the only test of a recorded mask, so new pixels of the same size need buildMask or
// forget first. Map entries stay put when others are added, so pixelOverlap can hold one reference
// while it asks for the second.
const Mask& MaskCache::entryFor(const sf::Texture* texture) {
    auto found = masks.find(texture);
    if (found != masks.end() && found->second.size == texture->getSize())
        return found->second;
    buildMask(texture, texture->copyToImage());
    return masks[texture];
}

sf::Uint8* MaskCache::maskFor(const sf::Texture* texture) {
    return entryFor(texture).alpha.get();
}

const Mask* MaskCache::find(const sf::Texture* texture) const {
    const auto entry = masks.find(texture);
    return entry == masks.end() ? nullptr : &entry->second;
}

void MaskCache::forget(const sf::Texture* texture) {
    masks.erase(texture);
}

// Coordinates are unsigned, so a negative one wraps to a huge value and fails the same bounds
// test.
sf::Uint8 MaskCache::alphaAt(const sf::Uint8* mask, const sf::Texture* texture, unsigned x,
                             unsigned y) {
    const sf::Vector2u size = texture->getSize();
    if (x >= size.x || y >= size.y)
        return 0;
    return mask[x + y * size.x];
}

namespace {
// Exists before main starts and frees every mask at exit.
MaskCache cache;
} // namespace

MaskCache& maskCache() {
    return cache;
}

bool loadTextureWithMask(sf::Texture& texture, const std::string& path) {
    sf::Image image;
    if (!image.loadFromFile(path))
        return false;
    if (!texture.loadFromImage(image, sf::IntRect()))
        return false;
    // Comes after the upload because buildMask takes the mask's size from the texture.
    maskCache().buildMask(&texture, image);
    return true;
}
