// Cost of one hit test between a bullet and a soldier, with the game's own art, for the game's
// pixelOverlap and for the point-by-point definition it must agree with. Run from the project
// root under an X display: xvfb-run -a build/bench/overlap_bench
#include "collision/MaskCache.hpp"
#include "collision/PixelOverlap.hpp"
#include "support/ReferenceOverlap.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace {

struct Scene {
    sf::Texture soldierTexture, bulletTexture;
    sf::Sprite soldier, bullet;

    Scene() {
        if (!loadTextureWithMask(soldierTexture, "resources/Soldier 1/soldier1_gun.png") ||
            !loadTextureWithMask(bulletTexture, "resources/bullet_1.png")) {
            std::cerr << "run from the project root: the game's art is missing\n";
            std::exit(1);
        }
        soldier.setTexture(soldierTexture);
        bullet.setTexture(bulletTexture);
        soldier.setPosition(100, 100);
    }

    // Puts the bullet, turned by `rotation` about its centre, where the test answers `hit`:
    // for a miss, where the boxes share the most points to scan (the whole bullet box when
    // it fits in a transparent part of the soldier); for a hit, a late one in scan order.
    void placeBullet(float rotation, bool hit) {
        const sf::Vector2u size = bulletTexture.getSize();
        bullet.setOrigin(size.x * 0.5f, size.y * 0.5f);
        bullet.setRotation(rotation);
        const sf::FloatRect outer = soldier.getGlobalBounds();
        float bestArea = -1;
        sf::Vector2f best;
        for (float y = outer.top; y < outer.top + outer.height; y += 0.5f)
            for (float x = outer.left; x < outer.left + outer.width; x += 0.5f) {
                bullet.setPosition(x, y);
                const sf::FloatRect box = bullet.getGlobalBounds();
                sf::FloatRect common;
                if (!outer.intersects(box, common) || (hit && common != box) ||
                    referencePixelOverlap(bullet, soldier, 0) != hit)
                    continue;
                const float area = hit ? x + y : common.width * common.height;
                if (area > bestArea) {
                    bestArea = area;
                    best = {x, y};
                }
            }
        if (bestArea < 0) {
            std::cerr << "no placement found for rotation " << rotation << "\n";
            std::exit(1);
        }
        bullet.setPosition(best);
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

enum Placement { Hit, WorstMiss, Disjoint };

template <bool reference>
void overlap(benchmark::State& state, Placement placement, float rotation) {
    Scene& s = scene();
    if (placement == Disjoint) {
        s.bullet.setRotation(rotation);
        s.bullet.setPosition(300, 300);
    } else {
        s.placeBullet(rotation, placement == Hit);
    }
    const bool expected = placement == Hit;
    for (auto _ : state) {
        const bool result = reference ? referencePixelOverlap(s.bullet, s.soldier, 0)
                                      : pixelOverlap(s.bullet, s.soldier, 0);
        if (result != expected)
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(result);
    }
}

void registerAll() {
    struct Case {
        const char* name;
        Placement placement;
        float rotation;
    } cases[] = {{"hit/0", Hit, 0},
                 {"hit/30", Hit, 30},
                 {"worst_miss/0", WorstMiss, 0},
                 {"worst_miss/30", WorstMiss, 30},
                 {"disjoint/0", Disjoint, 0},
                 {"disjoint/30", Disjoint, 30}};
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("reference/") + c.name).c_str(), overlap<true>,
                                     c.placement, c.rotation);
        benchmark::RegisterBenchmark((std::string("game/") + c.name).c_str(), overlap<false>,
                                     c.placement, c.rotation);
    }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
