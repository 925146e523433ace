#include "collision/PixelOverlap.hpp"

#include "collision/MaskCache.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The answer is defined point by point: a whole world point (i, j) of the two boxes'
// intersection is a hit when, mapped into each sprite with its inverse transform, it lands
// strictly inside both texture rectangles on texels whose alpha is above the threshold.
// This file gives the same answer to every call, faster:
//  - each sprite's inverse transform is applied inline with SFML's own arithmetic (the build
//    never fuses multiply-adds), so every mapped point is bit-identical;
//  - row by row, it visits only the columns where both sprites can show a solid texel: where
//    the row crosses each sprite's box of solid texels, and within that, the spans from the
//    first to the last solid texel of the texel rows (or texel columns) it crosses there.
//    These ranges are solved in double precision and widened by more than the float
//    arithmetic's error; every visited point still gets the exact test, so the widening
//    only costs time;
//  - when the intersection is taller than wide, it scans columns instead, as the rows of a
//    world with x and y swapped: swapping the first two columns of each inverse transform
//    maps the same points, since float sums and products do not depend on operand order.

namespace {

// The x of one world row where a hit can lie; empty when from > to.
struct Columns {
    double from, to;
    bool empty() const { return !(from <= to); }
};

// One local coordinate of a sprite, and what lies along it.
struct Local {
    float a, b, c;           // the coordinate of world point (x, y) is (a * x + b * y) + c
    double perA;             // 1 / a, or 0 when a is 0
    int rectStart, rectSize; // the texture rectangle along this coordinate, in texels
    sf::Vector2i solid;      // the texels [x, y) that hold every solid texel
    // For each texel along this coordinate, the texels [x, y) of the other coordinate from the
    // first to the last solid one (the mask's row spans for y, its column spans for x).
    const std::vector<sf::Vector2i>& spans;
    double margin; // widening of solved ranges, in local units

    Local(float alongX, float alongY, float offset, int start, int size, sf::Vector2i solidTexels,
          const std::vector<sf::Vector2i>& spansAcross, double reach)
        : a(alongX), b(alongY), c(offset), perA(a != 0 ? 1.0 / static_cast<double>(a) : 0),
          rectStart(start), rectSize(size), solid(solidTexels), spans(spansAcross) {
        // For world points within [-reach, reach], the coordinate computed in floats is within
        // four float roundings of |a x| + |b y| + |c| of its exact value; twice that also
        // covers the solving in doubles.
        margin = 1.0 / 1024 + (static_cast<double>(std::abs(a) + std::abs(b)) * reach +
                               static_cast<double>(std::abs(c))) *
                                  0x1p-21;
    }

    // In the order of sf::Transform::transformPoint.
    float at(float x, float y) const { return a * x + b * y + c; }

    // The local coordinate reads texel rectStart + floor(o), and only for o in (0, rectSize).
    bool readsSolid() const {
        return std::max(0, solid.x - rectStart) < std::min(rectSize, solid.y - rectStart);
    }

    // The columns of world row y where this coordinate can read a texel in [first, end).
    Columns narrow(Columns columns, double y, int first, int end) const {
        const double low = std::max(0, first - rectStart) - margin;
        const double high = std::min(rectSize, end - rectStart) + margin;
        const double base = static_cast<double>(b) * y + static_cast<double>(c);
        if (a == 0)
            return base >= low && base <= high ? columns : Columns{1, 0};
        double x1 = (low - base) * perA, x2 = (high - base) * perA;
        if (a < 0)
            std::swap(x1, x2);
        return {std::max(columns.from, x1), std::min(columns.to, x2)};
    }

    // The solid texels' spans along the other coordinate, joined over the texels that row y
    // passes between the columns; empty (x >= y) if it passes no solid texel.
    sf::Vector2i spansCrossed(Columns columns, double y, sf::Vector2i full) const {
        const double base = static_cast<double>(b) * y + static_cast<double>(c);
        const double o1 = static_cast<double>(a) * columns.from + base,
                     o2 = static_cast<double>(a) * columns.to + base;
        auto texelAt = [&](double o) {
            return static_cast<int>(std::clamp<double>(rectStart + o, solid.x, solid.y - 1));
        };
        sf::Vector2i hull(std::numeric_limits<int>::max(), -1);
        const int last = texelAt(std::max(o1, o2) + margin);
        for (int k = texelAt(std::min(o1, o2) - margin); k <= last && hull != full; ++k) {
            const sf::Vector2i span = spans[static_cast<std::size_t>(k)];
            if (span.x < span.y)
                hull = {std::min(hull.x, span.x), std::max(hull.y, span.y)};
        }
        return hull;
    }
};

// One sprite as the scan sees it.
class SpriteSampler {
public:
    SpriteSampler(const sf::Sprite& sprite, const Mask& texels, bool swapXY, double reach)
        : SpriteSampler(sprite.getInverseTransform().getMatrix(), sprite.getTextureRect(), texels,
                        swapXY, reach) {}

    bool hasSolid() const { return localX.readsSolid() && localY.readsSolid(); }

    // True when world point (x, y) lands inside the texture rectangle on a texel whose alpha
    // is above the threshold.
    bool solidAt(float x, float y, sf::Uint8 threshold) const {
        const float ox = localX.at(x, y), oy = localY.at(x, y);
        if (!(ox > 0 && oy > 0 && ox < static_cast<float>(localX.rectSize) &&
              oy < static_cast<float>(localY.rectSize)))
            return false;
        const auto tx = static_cast<unsigned>(localX.rectStart + static_cast<int>(ox));
        const auto ty = static_cast<unsigned>(localY.rectStart + static_cast<int>(oy));
        return tx < mask.size.x && ty < mask.size.y &&
               mask.alpha[tx + ty * mask.size.x] > threshold;
    }

    // The columns of world row y where it crosses the box of solid texels.
    Columns boxColumns(Columns columns, double y) const {
        columns = localX.narrow(columns, y, localX.solid.x, localX.solid.y);
        return localY.narrow(columns, y, localY.solid.x, localY.solid.y);
    }

    // Within those, the columns where it crosses the spans of the texel rows that it passes
    // there, or of the texel columns when it passes fewer of those.
    Columns spanColumns(Columns columns, double y) const {
        const bool acrossRows = std::abs(localY.a) <= std::abs(localX.a);
        const Local& crossed = acrossRows ? localY : localX;
        const Local& along = acrossRows ? localX : localY;
        const sf::Vector2i hull = crossed.spansCrossed(columns, y, along.solid);
        return hull.x < hull.y ? along.narrow(columns, y, hull.x, hull.y) : Columns{1, 0};
    }

private:
    SpriteSampler(const float* m, const sf::IntRect& rect, const Mask& texels, bool swapXY,
                  double reach)
        : localX(m[swapXY ? 4 : 0], m[swapXY ? 0 : 4], m[12], rect.left, rect.width,
                 {texels.solidBox.left, texels.solidBox.left + texels.solidBox.width},
                 texels.columnSpans, reach),
          localY(m[swapXY ? 5 : 1], m[swapXY ? 1 : 5], m[13], rect.top, rect.height,
                 {texels.solidBox.top, texels.solidBox.top + texels.solidBox.height},
                 texels.rowSpans, reach),
          mask(texels) {}

    Local localX, localY;
    const Mask& mask;
};

int area(const sf::IntRect& box) {
    return box.width * box.height;
}

bool fitsInt(float value) {
    return value > -1e9f && value < 1e9f;
}

} // namespace

bool pixelOverlap(const sf::Sprite& first, const sf::Sprite& second, sf::Uint8 alphaThreshold) {
    sf::FloatRect intersection;
    if (!first.getGlobalBounds().intersects(second.getGlobalBounds(), intersection))
        return false;
    const sf::Texture* texture1 = first.getTexture();
    const sf::Texture* texture2 = second.getTexture();
    if (!texture1 || !texture2)
        return false;
    const Mask& mask1 = maskCache().entryFor(texture1);
    const Mask& mask2 = maskCache().entryFor(texture2);

    const bool swapXY = intersection.height > intersection.width;
    if (swapXY)
        intersection = {intersection.top, intersection.left, intersection.height,
                        intersection.width};
    // The scanned points are the whole (i, j) with i from left truncated toward zero while
    // i < left + width as floats, and likewise for j.
    const float right = intersection.left + intersection.width;
    const float bottom = intersection.top + intersection.height;
    if (!fitsInt(intersection.left) || !fitsInt(right) || !fitsInt(intersection.top) ||
        !fitsInt(bottom))
        return false;
    const double reach =
        1.0 + static_cast<double>(std::max({std::abs(intersection.left), std::abs(right),
                                            std::abs(intersection.top), std::abs(bottom)}));
    const SpriteSampler sampler1(first, mask1, swapXY, reach);
    const SpriteSampler sampler2(second, mask2, swapXY, reach);
    if (!sampler1.hasSolid() || !sampler2.hasSolid())
        return false;
    // The larger sprite narrows first: a small one, such as a bullet, is nearly solid
    // throughout its box, so its spans seldom cut much.
    const bool firstLarger = area(mask1.solidBox) >= area(mask2.solidBox);
    const SpriteSampler& larger = firstLarger ? sampler1 : sampler2;
    const SpriteSampler& smaller = firstLarger ? sampler2 : sampler1;

    const Columns all{static_cast<double>(static_cast<int>(intersection.left)),
                      static_cast<double>(right)};
    for (int j = static_cast<int>(intersection.top); static_cast<float>(j) < bottom; ++j) {
        const float y = static_cast<float>(j);
        const double rowY = static_cast<double>(y); // the row the floats test, solved in doubles
        Columns columns = smaller.boxColumns(larger.boxColumns(all, rowY), rowY);
        if (columns.empty() || (columns = larger.spanColumns(columns, rowY)).empty() ||
            (columns = smaller.spanColumns(columns, rowY)).empty())
            continue;
        // Truncation keeps every whole i in [from, to], and at most one more at each end.
        const int iTo = static_cast<int>(columns.to);
        for (int i = static_cast<int>(columns.from); i <= iTo; ++i) {
            const float x = static_cast<float>(i);
            if (x < right && larger.solidAt(x, y, alphaThreshold) &&
                smaller.solidAt(x, y, alphaThreshold))
                return true;
        }
    }
    return false;
}
