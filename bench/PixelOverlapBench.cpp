// Cost of one hit test between a bullet and a soldier, with the game's own art, for the game's
// pixelOverlap and for the point-by-point definition it must agree with. Each placement runs
// both side by side; the run ends with the speed-up per placement (medians when repeated).
// Run from the project root under an X display:
//   scripts/in-sandbox.sh build/bench/overlap_bench --benchmark_repetitions=5
#include "collision/MaskCache.hpp"
#include "collision/PixelOverlap.hpp"
#include "support/ReferenceOverlap.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
        const sf::Vector2u size = bulletTexture.getSize();
        bullet.setOrigin(static_cast<float>(size.x) * 0.5f, static_cast<float>(size.y) * 0.5f);
    }

    // Puts the bullet, turned by `rotation` about its centre, where the test answers `hit`:
    // for a miss, where the boxes share the most points to scan (the whole bullet box when
    // it fits in a transparent part of the soldier); for a hit, a late one in scan order.
    // The search is slow, so each placement is found once.
    void placeBullet(float rotation, bool hit) {
        bullet.setRotation(rotation);
        const std::pair<float, bool> key(rotation, hit);
        auto found = placements.find(key);
        if (found == placements.end())
            found = placements.emplace(key, findPlacement(hit)).first;
        bullet.setPosition(found->second);
    }

private:
    sf::Vector2f findPlacement(bool hit) {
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
            std::cerr << "no placement found for rotation " << bullet.getRotation() << "\n";
            std::exit(1);
        }
        return best;
    }

    std::map<std::pair<float, bool>, sf::Vector2f> placements;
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

// Shows the runs as usual, then the reference's CPU time over the game's for each placement.
class SpeedUpReporter : public benchmark::ConsoleReporter {
public:
    SpeedUpReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
            unit = benchmark::GetTimeUnitString(run.time_unit);
            if (run.run_type == Run::RT_Iteration)
                times[name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median")
                medians[name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %9s\n", "placement", "reference", "game", "speed-up");
        for (const std::string& name : names) {
            const std::string prefix = "reference/";
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string placement = name.substr(prefix.size());
            const double ours = median("game/" + placement);
            const double theirs = median(name);
            if (ours > 0 && theirs > 0)
                std::printf("%-22s %9.1f %s %9.1f %s %8.1fx\n", placement.c_str(), theirs,
                            unit.c_str(), ours, unit.c_str(), theirs / ours);
        }
    }

private:
    double median(const std::string& name) {
        auto found = medians.find(name);
        if (found != medians.end())
            return found->second;
        auto listed = times.find(name);
        if (listed == times.end() || listed->second.empty())
            return 0;
        std::vector<double>& list = listed->second;
        std::sort(list.begin(), list.end());
        const std::size_t n = list.size();
        return n % 2 ? list[n / 2] : (list[n / 2 - 1] + list[n / 2]) / 2;
    }

    std::string unit = "ns";
    std::vector<std::string> names; // in the order they ran
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> medians;
};

void registerAll() {
    struct Case {
        std::string name;
        Placement placement;
        float rotation;
    };
    std::vector<Case> cases = {{"hit/0", Hit, 0}, {"hit/30", Hit, 30}};
    for (int rotation = 0; rotation <= 90; rotation += 15)
        cases.push_back(
            {"worst_miss/" + std::to_string(rotation), WorstMiss, static_cast<float>(rotation)});
    cases.push_back({"disjoint/0", Disjoint, 0});
    cases.push_back({"disjoint/30", Disjoint, 30});
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(("reference/" + c.name).c_str(), overlap<true>, c.placement,
                                     c.rotation);
        benchmark::RegisterBenchmark(("game/" + c.name).c_str(), overlap<false>, c.placement,
                                     c.rotation);
    }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    SpeedUpReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
