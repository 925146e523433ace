#include "net/LinkClock.hpp"

#include "net/ClockSync.hpp"
#include "net/StampTrack.hpp"

#include <cstdlib>

bool LinkClock::exchange(sf::Int32 echo, sf::Int32 heldFor, sf::Int32 sentAt, sf::Int32 now) {
    const sf::Int32 sinceEcho = wrappingDifference(now, echo);
    if (heldFor < 0 || heldFor > sinceEcho) // also refuses an answer before its question
        return false;
    const sf::Int32 trip = sinceEcho - heldFor;
    if (trip > maxRoundTripMs)
        return false;
    const sf::Int32 offset = wrappingDifference(wrappingSum(sentAt, trip / 2), now);
    bool jumped = false;
    if (measured) {
        // Each offset is right to within half its round trip (and a millisecond of readings).
        const sf::Int64 apart = std::llabs(wrappingDifference(offset, bestOffset));
        if (apart > (sf::Int64(trip) + bestRoundTrip) / 2 + 1) {
            if (++disagreeing < confirmDatagrams)
                return false;
            jumped = true;
        } else {
            disagreeing = 0;
            if (trip > agedRoundTrip(now))
                return false;
        }
    }
    measured = true;
    disagreeing = 0;
    bestRoundTrip = trip;
    bestOffset = offset;
    bestAt = now;
    return jumped;
}

sf::Int32 LinkClock::toLocal(sf::Int32 theirTime) const {
    return wrappingDifference(theirTime, bestOffset);
}

sf::Int64 LinkClock::agedRoundTrip(sf::Int32 now) const {
    // A clock seen going backwards ages nothing.
    const sf::Int32 age = wrappingDifference(now, bestAt);
    return bestRoundTrip + (age > 0 ? age / ageingStepMs : 0);
}
