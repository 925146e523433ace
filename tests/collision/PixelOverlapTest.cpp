/*
 * Pins the rules of pixelOverlap() on small hand-made images: two sprites overlap when some whole
 * world point falls on a texel of each with alpha above the threshold. Pair supplies the textures
 * and sprites, and the tests then move, turn or crop them before asking. Positions are often set
 * half a pixel off the grid, so that sample points fall inside texels rather than on their edges.
 */
#include "collision/PixelOverlap.hpp"
#include "collision/MaskCache.hpp"
#include "support/Fixtures.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <gtest/gtest.h>

#include <random>

namespace {

// Two fresh textures per case, so that "no mask built" can be checked.
struct Pair {
    // The sprites point at the textures beside them, so a copied Pair would still draw on the
    // original's textures. The tests build each Pair in place.
    sf::Texture texture1, texture2;
    sf::Sprite first, second;

    // The textures are filled first because a sprite takes its rectangle from the texture's size
    // when its first texture is set; an empty texture would leave it with no area.
    Pair(const sf::Image& image1, const sf::Image& image2) {
        fillTexture(texture1, image1);
        fillTexture(texture2, image2);
        first.setTexture(texture1);
        second.setTexture(texture2);
    }
    // This body runs before the members are destroyed, so the cache lets go of both addresses
    // while the textures still exist.
    ~Pair() {
        maskCache().forget(&texture1);
        maskCache().forget(&texture2);
    }
    bool masksBuilt() const { return maskCache().find(&texture1) || maskCache().find(&texture2); }
};

TEST(PixelOverlap, BoxesThatDoNotOverlapAnswerFalseWithoutBuildingMasks) {
    // Squares 4 wide at 0 and 4 share an edge but no area, and that counts as a miss. Such pairs
    // must be settled by their boxes alone, without the cost of reading back a texture.
    struct Case {
        const char* name;
        sf::Vector2f secondPosition;
    } cases[] = {{"disjoint", {20, 20}},
                 {"touching right edge", {4, 0}},
                 {"touching bottom edge", {0, 4}},
                 {"touching corner", {4, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(solidImage(4, 4), solidImage(4, 4));
        pair.second.setPosition(c.secondPosition);
        EXPECT_FALSE(pixelOverlap(pair.first, pair.second, 0));
        EXPECT_FALSE(pair.masksBuilt());
    }
}

TEST(PixelOverlap, SolidityIsAlphaStrictlyAboveTheThreshold) {
    struct Case {
        const char* name;
        // Both sprites must pass the comparison: 5 against threshold 5 fails even under an alpha
        // of 255, while 6 against 5 on both sides is a hit.
        int alpha1, alpha2, threshold;
        bool overlap;
    } cases[] = {
        {"transparent on opaque", 0, 255, 0, false},
        {"opaque on transparent", 255, 0, 0, false},
        {"alpha 1 against threshold 0", 1, 1, 0, true},
        {"alpha equal to threshold", 5, 255, 5, false},
        {"alpha one above threshold", 6, 6, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(solidImage(4, 4, static_cast<sf::Uint8>(c.alpha1)),
                  solidImage(4, 4, static_cast<sf::Uint8>(c.alpha2)));
        // The squares share the area from 1.5 to 4 on each axis, which holds whole points such as
        // (2, 2), so only the alphas decide.
        pair.second.setPosition(1.5f, 1.5f);
        EXPECT_EQ(pixelOverlap(pair.first, pair.second, static_cast<sf::Uint8>(c.threshold)),
                  c.overlap);
    }
}

TEST(PixelOverlap, RotatedSquaresMeetOnlyInTheirBoxesEmptyCorners) {
    Pair pair(solidImage(20, 20), solidImage(20, 20));
    for (sf::Sprite* sprite : {&pair.first, &pair.second}) {
        sprite->setOrigin(10, 10);
        sprite->setRotation(45);
    }
    // Diamonds of half-diagonal 14.1: the boxes overlap by 4 pixels, the shapes do not.
    pair.first.setPosition(50, 50);
    // The boxes are 28.3 wide and the centres 24.3 apart on each axis, leaving about 4 pixels of
    // overlap. The diamonds would need the two distances to add up to at most 28.3, and they add
    // up to 48.6.
    pair.second.setPosition(74.3f, 74.3f);
    ASSERT_TRUE(pair.first.getGlobalBounds().intersects(pair.second.getGlobalBounds()));
    EXPECT_FALSE(pixelOverlap(pair.first, pair.second, 0));

    pair.second.setPosition(68, 50); // tips cross
    EXPECT_TRUE(pixelOverlap(pair.first, pair.second, 0));
}

TEST(PixelOverlap, SubRectangleReadsOnlyItsOwnTexels) {
    // Left half transparent, right half opaque.
    Pair pair(alphaImage(4, 1, {0, 0, 255, 255}), solidImage(8, 8));
    // The cropped sprite covers x from 2.5 to 4.5, so world points 3 and 4 map to local 0.5 and
    // 1.5. Both crops sit at this same place; only the rectangle's left offset decides whether
    // texels 0 and 1 or 2 and 3 are read.
    pair.first.setPosition(2.5f, 2.5f);
    pair.first.setTextureRect(sf::IntRect(0, 0, 2, 1));
    EXPECT_FALSE(pixelOverlap(pair.first, pair.second, 0));
    pair.first.setTextureRect(sf::IntRect(2, 0, 2, 1));
    EXPECT_TRUE(pixelOverlap(pair.first, pair.second, 0));
}

TEST(PixelOverlap, SamplesOnALocalZeroEdgeAreIgnored) {
    Pair pair(solidImage(1, 1), solidImage(8, 8));
    pair.first.setPosition(5, 5); // its only whole world point is its own corner
    EXPECT_FALSE(pixelOverlap(pair.first, pair.second, 0));
    // Now the world point (5, 5) maps to local (0.5, 0.5), inside the only texel.
    pair.first.setPosition(4.5f, 4.5f);
    EXPECT_TRUE(pixelOverlap(pair.first, pair.second, 0));
}

TEST(PixelOverlap, SwappingTheSpritesNeverChangesTheAnswer) {
    // A bullet-like bar against a ring with a hole, so that misses inside the box are common.
    sf::Image ring = solidImage(30, 26, 0);
    for (unsigned y = 0; y < 26; ++y)
        for (unsigned x = 0; x < 30; ++x) {
            const float dx = static_cast<float>(x) - 15, dy = static_cast<float>(y) - 13;
            // Squared distances avoid a root: the ring lies between radius 6 and 12. Pixel (25,
            // 13) has 100 and is painted, the centre has 0 and stays a hole.
            const float d2 = dx * dx + dy * dy;
            if (d2 < 144 && d2 > 36)
                ring.setPixel(x, y, sf::Color::White);
        }
    Pair pair(solidImage(3, 12), ring);
    pair.second.setOrigin(15, 13);
    pair.second.setPosition(100, 100);

    // A fixed seed repeats the same placements on each run, so a reported placement number can be
    // found again.
    std::mt19937 random(1234);
    auto uniform = [&random](float low, float high) {
        return low + (high - low) * static_cast<float>(random() % 100000) / 100000.0f;
    };
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        pair.first.setPosition(uniform(80, 120), uniform(80, 120));
        pair.first.setRotation(uniform(0, 360));
        pair.first.setScale(uniform(0.5f, 2), uniform(0.5f, 2));
        pair.second.setRotation(uniform(0, 360));
        const bool forward = pixelOverlap(pair.first, pair.second, 0);
        EXPECT_EQ(forward, pixelOverlap(pair.second, pair.first, 0)) << "placement " << i;
        hits += forward;
    }
    // Between a tenth and nine tenths of the 400 placements must hit, since a function that always
    // gave one answer would also be symmetric.
    EXPECT_GT(hits, 40);
    EXPECT_LT(hits, 360);
}

} // namespace
