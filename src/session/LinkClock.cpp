#include "session/LinkClock.hpp"

#include "session/StampTrack.hpp"
#include "wire/ClockSync.hpp"

#include <algorithm>
#include <cstdlib>

bool LinkClock::agree(const Estimate& a, const Estimate& b) {
    // Each offset is right to within half its round trip, and a few milliseconds of readings
    // in whole milliseconds taken at different moments of a frame. A copy held up between
    // reading its clock and reading its socket can make an exchange look shorter than it was,
    // so nothing closer than jumpMs counts as a jump: a machine that slept jumps by far more,
    // and the placement's corrections absorb less.
    constexpr sf::Int64 readingsMs = 10, jumpMs = 100;
    const sf::Int64 apart = std::llabs(wrappingDifference(a.offset, b.offset));
    return apart <= std::max((sf::Int64(a.roundTrip) + b.roundTrip) / 2 + readingsMs, jumpMs);
}

bool LinkClock::exchange(sf::Int32 echo, sf::Int32 heldFor, sf::Int32 sentAt, sf::Int32 now) {
    const sf::Int32 sinceEcho = wrappingDifference(now, echo);
    if (heldFor < 0 || heldFor > sinceEcho) // also refuses an answer before its question
        return false;
    const sf::Int32 trip = sinceEcho - heldFor;
    if (trip > maxRoundTripMs)
        return false;
    Estimate fresh{wrappingDifference(wrappingSum(sentAt, trip / 2), now), trip, now};
    bool jumped = false;
    if (measured && !agree(fresh, {bestOffset, bestRoundTrip, bestAt})) {
        if (jumpExchanges > 0 && agree(fresh, jump)) {
            if (fresh.roundTrip > jump.roundTrip)
                fresh = jump;
            ++jumpExchanges;
        } else {
            jumpExchanges = 1;
        }
        jump = fresh;
        if (jumpExchanges < confirmDatagrams)
            return false;
        jumped = true;
    } else {
        jumpExchanges = 0;
        if (measured && trip > agedRoundTrip(now))
            return false;
    }
    measured = true;
    jumpExchanges = 0;
    bestRoundTrip = fresh.roundTrip;
    bestOffset = fresh.offset;
    bestAt = fresh.at;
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
