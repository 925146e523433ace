/*
 * Compares each health count with the previous one to time the flash.
 */
#include "view/HitFlash.hpp"

#include "wire/ClockSync.hpp"

bool HitFlash::update(sf::Int32 health, sf::Int32 now) {
    const bool dropped = lastHealth && health < *lastHealth;
    lastHealth = health;
    if (dropped)
        hitAt = now;
    return dropped;
}

bool HitFlash::flashing(sf::Int32 now) const {
    // A hit at 1000 flashes through 1249.
    return hitAt && wrappingDifference(now, *hitAt) < flashMs;
}
