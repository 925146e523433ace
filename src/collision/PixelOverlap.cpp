#include "collision/PixelOverlap.hpp"

#include "collision/MaskCache.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

// The answer is defined point by point: a whole world point (i, j) of the two boxes'
// intersection is a hit when, mapped into each sprite with its inverse transform, it lands
// strictly inside both texture rectangles on texels whose alpha is above the threshold.
// This file finds the same answer faster without changing it for any call:
//  - each sprite's inverse transform is applied inline with SFML's own arithmetic, in the
//    same order (the build never fuses multiply-adds), so every mapped point is bit-identical;
//  - only points that can land on a solid texel of both sprites are visited: columns are
//    limited to where both sprites' boxes of solid texels reach in the world, and within a
//    column, rows to where the column crosses both of them, each with a safety margin. Every
//    visited point still gets the exact test, so the margins only cost time;
//  - when neither sprite is rotated, the mapping splits into a column part and a row part,
//    which are worked out once each.

namespace {

// Local coordinates farther than this from the exact bounds are never mistaken for inside:
// the bounds below come from double-precision solves of float arithmetic.
constexpr double marginPoints = 1.5;

struct View {
    const float* m; // inverse transform, column-major 4 x 4 as sf::Transform keeps it
    float width, height;
    int rectLeft, rectTop;
    const sf::Uint8* alpha;
    const sf::Vector2i* rowSpans;
    unsigned textureWidth, textureHeight;
    // Local box of solid texels within the texture rectangle, or empty.
    double solidLeft, solidTop, solidRight, solidBottom;

    float localX(float x, float y) const { return m[0] * x + m[4] * y + m[12]; }
    float localY(float x, float y) const { return m[1] * x + m[5] * y + m[13]; }

    bool inside(float ox, float oy) const { return ox > 0 && oy > 0 && ox < width && oy < height; }

    sf::Uint8 texel(float ox, float oy) const {
        const auto x = static_cast<unsigned>(rectLeft + static_cast<int>(ox));
        const auto y = static_cast<unsigned>(rectTop + static_cast<int>(oy));
        return x < textureWidth && y < textureHeight ? alpha[x + y * textureWidth] : 0;
    }

    bool hasSolid() const { return solidLeft < solidRight && solidTop < solidBottom; }
};

View viewOf(const sf::Sprite& sprite, const Mask& mask) {
    View view;
    view.m = sprite.getInverseTransform().getMatrix();
    const sf::IntRect rect = sprite.getTextureRect();
    view.width = static_cast<float>(rect.width);
    view.height = static_cast<float>(rect.height);
    view.rectLeft = rect.left;
    view.rectTop = rect.top;
    view.alpha = mask.alpha.get();
    view.rowSpans = mask.rowSpans.data();
    view.textureWidth = mask.size.x;
    view.textureHeight = mask.size.y;
    // A local coordinate o reads texel rect.left + floor(o), so solid texels are read only for
    // o in [box.left - rect.left, box.right - rect.left), and only inside (0, width).
    const sf::IntRect& box = mask.solidBox;
    view.solidLeft = std::max(0.0, static_cast<double>(box.left) - rect.left);
    view.solidRight =
        std::min<double>(view.width, static_cast<double>(box.left) + box.width - rect.left);
    view.solidTop = std::max(0.0, static_cast<double>(box.top) - rect.top);
    view.solidBottom =
        std::min<double>(view.height, static_cast<double>(box.top) + box.height - rect.top);
    return view;
}

// The world box around a sprite's solid texels, widened by a pixel.
sf::FloatRect solidWorldBox(const sf::Sprite& sprite, const View& view) {
    const sf::FloatRect local(static_cast<float>(view.solidLeft), static_cast<float>(view.solidTop),
                              static_cast<float>(view.solidRight - view.solidLeft),
                              static_cast<float>(view.solidBottom - view.solidTop));
    sf::FloatRect world = sprite.getTransform().transformRect(local);
    world.left -= 1;
    world.top -= 1;
    world.width += 2;
    world.height += 2;
    return world;
}

// Steps j where o = (a + m * j) + c can fall in [low, high), narrowing [from, to].
void clipRows(double a, double m, double c, double low, double high, double& from, double& to) {
    const double base = a + c;
    if (m == 0) {
        if (base + marginPoints < low || base - marginPoints >= high)
            to = from - 1; // the whole column misses
        return;
    }
    double j1 = (low - marginPoints - base) / m;
    double j2 = (high + marginPoints - base) / m;
    if (j1 > j2)
        std::swap(j1, j2);
    from = std::max(from, std::floor(j1) - 1);
    to = std::min(to, std::ceil(j2) + 1);
}

bool scanRotated(const View& v1, const View& v2, int iFrom, int iTo, int jFirst, float bottom,
                 sf::Uint8 threshold) {
    for (int i = iFrom; i <= iTo; ++i) {
        const float x = static_cast<float>(i);
        // Rows this column spends inside both solid boxes, widened; the exact test follows.
        double from = jFirst, to = std::numeric_limits<int>::max();
        clipRows(v1.m[0] * x, v1.m[4], v1.m[12], v1.solidLeft, v1.solidRight, from, to);
        clipRows(v1.m[1] * x, v1.m[5], v1.m[13], v1.solidTop, v1.solidBottom, from, to);
        clipRows(v2.m[0] * x, v2.m[4], v2.m[12], v2.solidLeft, v2.solidRight, from, to);
        clipRows(v2.m[1] * x, v2.m[5], v2.m[13], v2.solidTop, v2.solidBottom, from, to);
        if (from > to)
            continue;
        const int jFrom = static_cast<int>(from);
        for (int j = jFrom; j <= to && static_cast<float>(j) < bottom; ++j) {
            const float y = static_cast<float>(j);
            const float o1x = v1.localX(x, y), o1y = v1.localY(x, y);
            const float o2x = v2.localX(x, y), o2y = v2.localY(x, y);
            if (v1.inside(o1x, o1y) && v2.inside(o2x, o2y) && v1.texel(o1x, o1y) > threshold &&
                v2.texel(o2x, o2y) > threshold)
                return true;
        }
    }
    return false;
}

// Neither sprite rotated: a column fixes both local x and a row both local y. Rows in which
// either sprite has no solid texel within the scanned columns are passed over.
bool scanAxisAligned(const View& v1, const View& v2, int iFrom, int iTo, int jFrom, int jTo,
                     sf::Uint8 threshold) {
    constexpr int maxColumns = 512;
    if (iTo - iFrom + 1 > maxColumns)
        return scanRotated(v1, v2, iFrom, iTo, jFrom, static_cast<float>(jTo) + 1, threshold);

    // Texel column of each sprite for every scanned world column, or -1 where the column is
    // outside either sprite or its texture. With no rotation the y term of a local x is a
    // (signed) zero, which changes nothing.
    int columns1[maxColumns], columns2[maxColumns];
    const int count = iTo - iFrom + 1;
    // The texel columns [x, y] that the scan reaches in each sprite.
    sf::Vector2i reach1(std::numeric_limits<int>::max(), -1), reach2 = reach1;
    for (int i = iFrom; i <= iTo; ++i) {
        const float x = static_cast<float>(i);
        const float o1x = v1.localX(x, 0), o2x = v2.localX(x, 0);
        int& c1 = columns1[i - iFrom];
        int& c2 = columns2[i - iFrom];
        c1 = c2 = -1;
        if (!(o1x > 0 && o1x < v1.width && o2x > 0 && o2x < v2.width))
            continue;
        const auto t1 = static_cast<unsigned>(v1.rectLeft + static_cast<int>(o1x));
        const auto t2 = static_cast<unsigned>(v2.rectLeft + static_cast<int>(o2x));
        if (t1 < v1.textureWidth && t2 < v2.textureWidth) {
            c1 = static_cast<int>(t1);
            c2 = static_cast<int>(t2);
            reach1 = {std::min(reach1.x, c1), std::max(reach1.y, c1)};
            reach2 = {std::min(reach2.x, c2), std::max(reach2.y, c2)};
        }
    }
    if (reach1.y < 0)
        return false;

    for (int j = jFrom; j <= jTo; ++j) {
        const float y = static_cast<float>(j);
        const float o1y = v1.localY(0, y), o2y = v2.localY(0, y);
        if (!(o1y > 0 && o1y < v1.height && o2y > 0 && o2y < v2.height))
            continue;
        const auto t1 = static_cast<unsigned>(v1.rectTop + static_cast<int>(o1y));
        const auto t2 = static_cast<unsigned>(v2.rectTop + static_cast<int>(o2y));
        if (t1 >= v1.textureHeight || t2 >= v2.textureHeight)
            continue;
        const sf::Vector2i span1 = v1.rowSpans[t1], span2 = v2.rowSpans[t2];
        if (span1.x == span1.y || span2.x == span2.y)
            continue;
        if (span1.y <= reach1.x || span1.x > reach1.y || span2.y <= reach2.x || span2.x > reach2.y)
            continue;
        const sf::Uint8* row1 = v1.alpha + t1 * v1.textureWidth;
        const sf::Uint8* row2 = v2.alpha + t2 * v2.textureWidth;
        for (int k = 0; k < count; ++k) {
            const int c1 = columns1[k];
            if (c1 >= 0 && row1[c1] > threshold && row2[columns2[k]] > threshold)
                return true;
        }
    }
    return false;
}

bool unrotated(const float* m) {
    return m[1] == 0 && m[4] == 0;
}

bool fitsInt(float value) {
    return value > -1e9f && value < 1e9f;
}

} // namespace

bool pixelOverlap(const sf::Sprite& first, const sf::Sprite& second, sf::Uint8 alphaThreshold) {
    sf::FloatRect Intersection(0, 0, 0, 0);
    if (!first.getGlobalBounds().intersects(second.getGlobalBounds(), Intersection))
        return false;
    const sf::Texture* texture1 = first.getTexture();
    const sf::Texture* texture2 = second.getTexture();
    if (!texture1 || !texture2)
        return false;
    const View v1 = viewOf(first, maskCache().entryFor(texture1));
    const View v2 = viewOf(second, maskCache().entryFor(texture2));
    if (!v1.hasSolid() || !v2.hasSolid())
        return false;

    // The scanned points are the whole (i, j) with i from left truncated toward zero while
    // i < left + width, and likewise for j.
    const float right = Intersection.left + Intersection.width;
    const float bottom = Intersection.top + Intersection.height;
    if (!fitsInt(Intersection.left) || !fitsInt(right) || !fitsInt(Intersection.top) ||
        !fitsInt(bottom))
        return false;
    const int iFirst = static_cast<int>(Intersection.left);
    const int jFirst = static_cast<int>(Intersection.top);
    int iLast = static_cast<int>(std::ceil(right)) - 1;
    if (static_cast<float>(iLast + 1) < right)
        ++iLast;
    int jLast = static_cast<int>(std::ceil(bottom)) - 1;
    if (static_cast<float>(jLast + 1) < bottom)
        ++jLast;

    // Columns and rows where both sprites have solid texels.
    sf::FloatRect solid;
    if (!solidWorldBox(first, v1).intersects(solidWorldBox(second, v2), solid))
        return false;
    const int iFrom = std::max(iFirst, static_cast<int>(std::floor(solid.left)));
    const int iTo = std::min(iLast, static_cast<int>(std::ceil(solid.left + solid.width)));
    const int jFrom = std::max(jFirst, static_cast<int>(std::floor(solid.top)));
    const int jTo = std::min(jLast, static_cast<int>(std::ceil(solid.top + solid.height)));
    if (iFrom > iTo || jFrom > jTo)
        return false;

    if (unrotated(v1.m) && unrotated(v2.m))
        return scanAxisAligned(v1, v2, iFrom, iTo, jFrom, jTo, alphaThreshold);
    return scanRotated(v1, v2, iFrom, iTo, jFrom, static_cast<float>(jTo) + 1, alphaThreshold);
}
