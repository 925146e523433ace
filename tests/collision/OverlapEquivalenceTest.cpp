#include "collision/MaskCache.hpp"
#include "collision/PixelOverlap.hpp"
#include "support/Fixtures.hpp"
#include "support/ReferenceOverlap.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <gtest/gtest.h>

#include <random>

namespace {

// Random placements that meet often: near a common centre, with rotations that are a
// quarter of the time multiples of 90 degrees, scales that are often exactly 1, positions
// that are often whole or half pixels, and sometimes a sub-rectangle of the texture.
class Placer {
public:
    Placer(unsigned seed, float middle) : random(seed), centre(middle) {}

    void place(sf::Sprite& sprite, const sf::Texture& texture) {
        const sf::Vector2u size = texture.getSize();
        if (chance(5)) {
            const int left = between(-2, static_cast<int>(size.x) - 1);
            const int top = between(-2, static_cast<int>(size.y) - 1);
            sprite.setTextureRect(sf::IntRect(left, top, between(1, static_cast<int>(size.x) + 2),
                                              between(1, static_cast<int>(size.y) + 2)));
        } else {
            sprite.setTextureRect(
                sf::IntRect(0, 0, static_cast<int>(size.x), static_cast<int>(size.y)));
        }
        const sf::IntRect rect = sprite.getTextureRect();
        sprite.setOrigin(chance(2) ? sf::Vector2f(static_cast<float>(rect.width) * 0.5f,
                                                  static_cast<float>(rect.height) * 0.5f)
                                   : sf::Vector2f(0, 0));
        sprite.setPosition(coordinate(), coordinate());
        sprite.setRotation(chance(4) ? 90.0f * static_cast<float>(between(0, 3)) : real(0, 360));
        const float scale = chance(2) ? 1.0f : real(0.5f, 2.0f);
        sprite.setScale(chance(10) ? -scale : scale, chance(10) ? -scale : scale);
    }

private:
    float coordinate() {
        switch (between(0, 2)) {
        case 0:
            return centre + static_cast<float>(between(-20, 20));
        case 1:
            return centre + static_cast<float>(between(-40, 40)) * 0.5f;
        default:
            return centre + real(-20, 20);
        }
    }
    bool chance(int oneIn) { return random() % static_cast<unsigned>(oneIn) == 0; }
    int between(int low, int high) {
        return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
    }
    float real(float low, float high) {
        return low + (high - low) * static_cast<float>(random() % 1000000) / 1000000.0f;
    }
    std::mt19937 random;
    float centre;
};

// The game's art and small fixtures, placed in pairs by a Placer; the game's answer must
// equal the defined point-by-point answer for every pair.
class OverlapEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(soldier.loadFromFile("resources/Soldier 1/soldier1_gun.png"));
        ASSERT_TRUE(bullet.loadFromFile("resources/bullet_1.png"));
        sf::Image speckle = solidImage(9, 7, 0);
        for (unsigned k = 0; k < 12; ++k)
            speckle.setPixel((k * 5) % 9, (k * 3) % 7,
                             sf::Color(0, 0, 0, static_cast<sf::Uint8>(k * 20)));
        const sf::Image* images[] = {&soldier, &bullet, &opaqueSquare, &speckle, &oneTexel};
        for (std::size_t k = 0; k < std::size(images); ++k)
            fillTexture(textures[k], *images[k]);
    }
    void TearDown() override {
        for (const sf::Texture& texture : textures)
            maskCache().forget(&texture);
    }

    // Compares the answers for `calls` placements and checks that both answers are common.
    void compare(Placer& placer, int calls) {
        sf::Sprite first, second;
        int hits = 0, mismatches = 0;
        for (int call = 0; call < calls; ++call) {
            const std::size_t a = static_cast<std::size_t>(call) % std::size(textures);
            const std::size_t b = static_cast<std::size_t>(call / 7) % std::size(textures);
            first.setTexture(textures[a]);
            second.setTexture(textures[b]);
            placer.place(first, textures[a]);
            placer.place(second, textures[b]);
            const auto threshold = static_cast<sf::Uint8>(call % 3 == 0 ? call % 200 : 0);
            const bool expected = referencePixelOverlap(first, second, threshold);
            hits += expected;
            if (pixelOverlap(first, second, threshold) != expected && ++mismatches <= 5)
                ADD_FAILURE() << "call " << call << ": " << names[a] << " at ("
                              << first.getPosition().x << ", " << first.getPosition().y << ") rot "
                              << first.getRotation() << " against " << names[b] << " at ("
                              << second.getPosition().x << ", " << second.getPosition().y
                              << ") rot " << second.getRotation() << ", threshold "
                              << int(threshold) << ": expected " << expected;
        }
        EXPECT_EQ(mismatches, 0);
        // The placements must exercise both answers, or the comparison proves little.
        EXPECT_GT(hits, calls / 10);
        EXPECT_LT(hits, calls * 9 / 10);
    }

private:
    sf::Image soldier, bullet, opaqueSquare = solidImage(6, 6), oneTexel = alphaImage(1, 1, {255});
    const char* names[5] = {"soldier", "bullet", "opaque square", "speckle", "one texel"};
    sf::Texture textures[5];
};

TEST_F(OverlapEquivalence, FastTestAnswersLikeTheDefinitionEverywhere) {
    Placer placer(20261215, 100);
    compare(placer, 1000000);
}

// Far from the origin a float keeps fewer bits below the point, so mapped points are rounded
// more coarsely: the fast test must still not skip a point that the definition would count.
TEST_F(OverlapEquivalence, FarFromTheOriginToo) {
    Placer placer(20261216, 1500000);
    compare(placer, 1000000);
}

} // namespace
