#include "collision/MaskCache.hpp"

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <algorithm>

namespace {

// Where the solid texels are, so that the overlap test can skip what cannot hit.
void findSolidTexels(Mask& mask) {
    const sf::Vector2u size = mask.size;
    int left = static_cast<int>(size.x), top = static_cast<int>(size.y), right = -1, bottom = -1;
    mask.rowSpans.assign(size.y, sf::Vector2i(0, 0));
    for (unsigned y = 0; y < size.y; ++y) {
        int first = -1, last = -1;
        for (unsigned x = 0; x < size.x; ++x)
            if (mask.alpha[x + y * size.x] > 0) {
                if (first < 0)
                    first = static_cast<int>(x);
                last = static_cast<int>(x);
            }
        if (first < 0)
            continue;
        mask.rowSpans[y] = sf::Vector2i(first, last + 1);
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, static_cast<int>(y));
        bottom = static_cast<int>(y);
    }
    mask.solidBox =
        right < 0 ? sf::IntRect() : sf::IntRect(left, top, right - left + 1, bottom - top + 1);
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
    maskCache().buildMask(&texture, image);
    return true;
}
