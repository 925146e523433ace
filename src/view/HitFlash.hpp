#pragma once

#include <SFML/Config.hpp>

#include <optional>

// Being hit, seen and heard (network play): when our soldier's health drops, it flashes for
// flashMs and the hit sound plays once. A health that rises (a new match) or the first count
// seen cues nothing.
class HitFlash {
public:
    static constexpr sf::Int32 flashMs = 250;

    // The frame at `now` (ms) with our soldier's health as counted. True when it dropped in
    // this frame: the cue for the sound.
    bool update(sf::Int32 health, sf::Int32 now);
    bool flashing(sf::Int32 now) const;

private:
    std::optional<sf::Int32> lastHealth;
    std::optional<sf::Int32> hitAt;
};
