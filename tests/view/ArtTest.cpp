// Setup hands each soldier and bullet its art (textures: needs a display).
#include "view/Art.hpp"
#include "collision/MaskCache.hpp"
#include "collision/PixelOverlap.hpp"
#include "entities/Bullet.hpp"
#include "entities/Player.hpp"
#include "support/Fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The origin is given in texels of the art, so half of 30 x 20 is (15, 10), and a later
// setPosition places the middle of the soldier, not its corner.
TEST(Art, ASoldierShowsItsWholeArtTurnedAboutItsCentre) {
    ImageFile survivor(solidImage(30, 20));
    Player soldier;
    art::dressSoldier(soldier, survivor.path.c_str());
    EXPECT_EQ(soldier.sprite.getTexture(), &*soldier.texture);
    EXPECT_EQ(soldier.sprite.getTextureRect(), sf::IntRect(0, 0, 30, 20));
    EXPECT_EQ(soldier.sprite.getOrigin(), sf::Vector2f(15, 10));

    // The hit test finds the art's own mask: a bullet on the soldier's centre hits.
    ASSERT_NE(maskCache().find(&*soldier.texture), nullptr);
    // The cache is asked by the texture's address, so the lookup works only with the soldier's own
    // texture object. The mask has the art's size.
    EXPECT_EQ(maskCache().find(&*soldier.texture)->size, sf::Vector2u(30, 20));
    soldier.sprite.setPosition(100, 100);
    Bullet bullet;
    art::dressBullet(bullet);
    // With its origin at (15, 10) and no scaling, the soldier at (100, 100) covers x 85 to 115 and
    // y 90 to 110, so the bullet at (99, 99) starts on solid texels.
    bullet.sprite.setPosition(99, 99);
    EXPECT_TRUE(pixelOverlap(bullet.sprite, soldier.sprite, 0));
}

TEST(Art, TheOtherSoldierWearsItsOwnArtInTheFirstArtsShape) {
    ImageFile survivor(solidImage(30, 20));
    ImageFile other(alphaImage(2, 2, {0, 255, 255, 0}));
    Player soldier;
    art::dressSoldier(soldier, survivor.path.c_str());
    art::changeLook(soldier, other.path.c_str());
    EXPECT_EQ(soldier.texture->getSize(), sf::Vector2u(2, 2));
    // Rectangle and origin stay those of the 30 x 20 art although the new texture is 2 x 2:
    // changeLook swaps the picture and leaves the sprite's shape alone.
    EXPECT_EQ(soldier.sprite.getTextureRect(), sf::IntRect(0, 0, 30, 20));
    EXPECT_EQ(soldier.sprite.getOrigin(), sf::Vector2f(15, 10));
    ASSERT_NE(maskCache().find(&*soldier.texture), nullptr);
    EXPECT_EQ(maskCache().find(&*soldier.texture)->size, sf::Vector2u(2, 2))
        << "hits follow the art the soldier wears";
}

// The game's two soldier arts have the same size: their texels tell them apart.
bool wears(const Player& soldier, const sf::Image& image) {
    const sf::Image worn = soldier.texture->copyToImage();
    // The sizes are compared first because memcmp reads 4 bytes per texel from both images, and a
    // smaller one would be read past its end.
    return worn.getSize() == image.getSize() &&
           std::memcmp(worn.getPixelsPtr(), image.getPixelsPtr(),
                       4 * image.getSize().x * image.getSize().y) == 0;
}

TEST(Art, TheGameArtIsReadIntoEachSoldiersOwnTexture) {
    sf::Image survivorImage, soldierImage;
    ASSERT_TRUE(survivorImage.loadFromFile(art::survivor));
    ASSERT_TRUE(soldierImage.loadFromFile(art::soldier));

    Player player1, player2;
    art::dressSoldier(player1, art::survivor);
    art::dressSoldier(player2, art::survivor);
    // The second soldier starts in the same art as the first, which is why rectangle and origin
    // must still match player1's afterwards.
    art::changeLook(player2, art::soldier);
    EXPECT_TRUE(wears(player1, survivorImage));
    EXPECT_TRUE(wears(player2, soldierImage));
    EXPECT_FALSE(wears(player2, survivorImage));
    EXPECT_EQ(player2.sprite.getTexture(), &*player2.texture);
    EXPECT_EQ(player2.sprite.getTextureRect(), player1.sprite.getTextureRect());
    EXPECT_EQ(player2.sprite.getOrigin(), player1.sprite.getOrigin());
}

} // namespace
