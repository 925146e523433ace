/*
 * Exercises the shared cache that maps a texture's address to its alpha values, solid box and row
 * and column spans. A mask enters it either through loadTextureWithMask(), which records it with
 * the image, or through maskFor(), which builds it on first request; find() only looks. Because
 * the cache outlives the local textures and addresses get reused, the tests forget their entries
 * before the texture goes away.
 */
#include "collision/MaskCache.hpp"
#include "entities/Player.hpp"
#include "support/Fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(MaskCache, LoaderRecordsTheImageAlphasAndMaskForReturnsThatArray) {
    sf::Texture texture;
    ImageFile file(alphaImage(3, 2, {0, 128, 255, 1, 0, 254}));
    ASSERT_TRUE(loadTextureWithMask(texture, file.path));

    // ASSERT leaves the test on a null result, so the dereference below is reached only with an
    // entry present.
    ASSERT_TRUE(maskCache().find(&texture));
    const Mask& recorded = *maskCache().find(&texture);
    EXPECT_EQ(recorded.size, sf::Vector2u(3, 2));
    // Pointer equality: maskFor() hands out the recorded array itself, not a copy.
    EXPECT_EQ(maskCache().maskFor(&texture), recorded.alpha.get());
    const sf::Uint8 expected[] = {0, 128, 255, 1, 0, 254};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(recorded.alpha[i], expected[i]) << "texel " << i;
    // Column 0 is solid only in row 1 and column 2 in both rows, so the box needs the full 3 by 2
    // even with transparent texels inside.
    EXPECT_EQ(recorded.solidBox, sf::IntRect(0, 0, 3, 2));
    // Spans [first, last + 1) of the texels with alpha > 0, per row and per column.
    EXPECT_EQ(recorded.rowSpans, (std::vector<sf::Vector2i>{{1, 3}, {0, 3}}));
    // Spans may contain holes: row 1 is {1, 0, 254} and still spans {0, 3}. Column 1 has 128 above
    // 0, which gives {0, 1}.
    EXPECT_EQ(recorded.columnSpans, (std::vector<sf::Vector2i>{{1, 2}, {0, 1}, {0, 2}}));
    maskCache().forget(&texture);
}

TEST(MaskCache, OnDemandMaskIsBuiltOnceFromTheTexture) {
    sf::Texture texture;
    fillTexture(texture, alphaImage(2, 2, {0, 0, 0, 77}));
    // Filling the texture records nothing, and neither does find(), so the mask below comes from
    // maskFor().
    ASSERT_EQ(maskCache().find(&texture), nullptr);

    sf::Uint8* first = maskCache().maskFor(&texture);
    EXPECT_EQ(maskCache().maskFor(&texture), first);
    EXPECT_EQ(MaskCache::alphaAt(first, &texture, 1, 1), 77);
    EXPECT_EQ(MaskCache::alphaAt(first, &texture, 0, 0), 0);
    const Mask* built = maskCache().find(&texture);
    ASSERT_TRUE(built);
    // The single solid texel is the last of four, index 1 * 2 + 1 = 3, hence a 1 by 1 box at (1,
    // 1).
    EXPECT_EQ(built->solidBox, sf::IntRect(1, 1, 1, 1));
    EXPECT_EQ(built->rowSpans[0].x, built->rowSpans[0].y); // a row with no solid texel
    maskCache().forget(&texture);
}

TEST(MaskCache, ReloadReplacesTheMaskWithTheNewSizeAndAlphas) {
    sf::Texture texture;
    ImageFile small(alphaImage(2, 2, {255, 255, 255, 255}));
    ImageFile wide(alphaImage(3, 1, {10, 0, 30}));
    ASSERT_TRUE(loadTextureWithMask(texture, small.path));
    ASSERT_TRUE(loadTextureWithMask(texture, wide.path));

    const sf::Uint8* mask = maskCache().maskFor(&texture);
    EXPECT_EQ(maskCache().find(&texture)->size, sf::Vector2u(3, 1));
    EXPECT_EQ(MaskCache::alphaAt(mask, &texture, 0, 0), 10);
    EXPECT_EQ(MaskCache::alphaAt(mask, &texture, 1, 0), 0);
    EXPECT_EQ(MaskCache::alphaAt(mask, &texture, 2, 0), 30);
    // Row 1 existed in the 2 by 2 image with alpha 255. The new image has one row, so the answer
    // must now be 0.
    EXPECT_EQ(MaskCache::alphaAt(mask, &texture, 0, 1), 0);
    maskCache().forget(&texture);
}

TEST(MaskCache, AlphaAtReadsTheLastTexelAndNothingBeyond) {
    sf::Texture texture;
    fillTexture(texture, alphaImage(3, 2, {1, 2, 3, 4, 5, 6}));
    const sf::Uint8* mask = maskCache().maskFor(&texture);
    // Each coordinate needs its own bound. Tested by index alone, (3, 0) would give 0 * 3 + 3 = 3
    // and read the 4 that belongs to (0, 1). The huge x would turn negative if converted to a
    // 32-bit int and could slip past a signed comparison.
    struct Case {
        unsigned x, y;
        int alpha;
    } cases[] = {{2, 1, 6}, {0, 1, 4}, {3, 0, 0}, {0, 2, 0}, {3, 2, 0}, {4000000000u, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(MaskCache::alphaAt(mask, &texture, c.x, c.y), c.alpha) << c.x << "," << c.y;
    maskCache().forget(&texture);
}

TEST(MaskCache, EmptyTextureHasAnEmptyMask) {
    sf::Texture texture;
    // A texture never given a size still gets an entry, and any read from it answers 0.
    const sf::Uint8* mask = maskCache().maskFor(&texture);
    EXPECT_EQ(maskCache().find(&texture)->size, sf::Vector2u(0, 0));
    EXPECT_TRUE(maskCache().find(&texture)->solidBox == sf::IntRect());
    EXPECT_EQ(MaskCache::alphaAt(mask, &texture, 0, 0), 0);
    maskCache().forget(&texture);
}

TEST(MaskCache, MissingFileLeavesTextureAndCacheAsTheyWere) {
    sf::Texture texture;
    ImageFile file(alphaImage(1, 1, {200}));
    ASSERT_TRUE(loadTextureWithMask(texture, file.path));
    const sf::Uint8* before = maskCache().maskFor(&texture);
    const std::size_t entries = maskCache().size();

    EXPECT_FALSE(loadTextureWithMask(texture, "/nonexistent/gravelock.png"));
    EXPECT_EQ(maskCache().size(), entries);
    // The same pointer shows that the failed load neither dropped nor rebuilt the mask, so
    // pointers obtained earlier stay usable.
    EXPECT_EQ(maskCache().maskFor(&texture), before);
    EXPECT_EQ(texture.getSize(), sf::Vector2u(1, 1));
    maskCache().forget(&texture);
}

TEST(MaskCache, NewTextureAtAReusedAddressNeverReadsTheOldMask) {
    std::optional<sf::Texture> slot;
    slot.emplace();
    ImageFile file(alphaImage(2, 2, {255, 255, 255, 255}));
    ASSERT_TRUE(loadTextureWithMask(*slot, file.path));
    const sf::Texture* address = &*slot;
    slot.reset(); // the entry is left behind, as for any texture not owned by a soldier or bullet

    // An optional builds its value in its own storage, so the second texture gets the first one's
    // address, as the next line confirms.
    slot.emplace();
    ASSERT_EQ(&*slot, address);
    fillTexture(*slot, alphaImage(3, 3, {0, 0, 0, 0, 9, 0, 0, 0, 0}));
    const sf::Uint8* mask = maskCache().maskFor(&*slot);
    EXPECT_EQ(maskCache().find(address)->size, sf::Vector2u(3, 3));
    // The leftover 2 by 2 mask is opaque throughout and would answer 255 at both points, where the
    // new image has 9 and 0.
    EXPECT_EQ(MaskCache::alphaAt(mask, &*slot, 1, 1), 9);
    EXPECT_EQ(MaskCache::alphaAt(mask, &*slot, 0, 0), 0);
    maskCache().forget(address);
}

TEST(MaskCache, SoldierDropsItsMaskWhenDestroyed) {
    std::optional<Player> soldier;
    soldier.emplace();
    ImageFile file(alphaImage(2, 1, {255, 0}));
    ASSERT_TRUE(loadTextureWithMask(soldier->texture.emplace(), file.path));
    // The address is saved while the soldier lives; after the reset it serves just as a key for
    // the lookup.
    const sf::Texture* address = &*soldier->texture;
    EXPECT_NE(maskCache().find(address), nullptr);
    soldier.reset();
    EXPECT_EQ(maskCache().find(address), nullptr);
}

} // namespace
