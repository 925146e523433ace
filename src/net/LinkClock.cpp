#include "net/LinkClock.hpp"

#include "net/ClockSync.hpp"

void LinkClock::exchange(sf::Int32 echo, sf::Int32 heldFor, sf::Int32 sentAt, sf::Int32 now) {
    const sf::Int32 sinceEcho = wrappingDifference(now, echo);
    if (heldFor < 0 || heldFor > sinceEcho) // also refuses an answer before its question
        return;
    const sf::Int32 trip = sinceEcho - heldFor;
    if (trip > maxRoundTripMs)
        return;
    if (measured && trip > agedRoundTrip(now))
        return;
    measured = true;
    bestRoundTrip = trip;
    bestOffset = wrappingDifference(wrappingSum(sentAt, trip / 2), now);
    bestAt = now;
}

sf::Int32 LinkClock::toLocal(sf::Int32 theirTime) const {
    return wrappingDifference(theirTime, bestOffset);
}

sf::Int64 LinkClock::agedRoundTrip(sf::Int32 now) const {
    // A clock seen going backwards ages nothing.
    const sf::Int32 age = wrappingDifference(now, bestAt);
    return bestRoundTrip + (age > 0 ? age / ageingStepMs : 0);
}
