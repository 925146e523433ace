/*
 * Judges each stamp against the current track first, and only one that does not fit there reaches
 * the candidate. A stamp that fits the current track discards the candidate.
 */
#include "session/StampTrack.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>

StampTrack::Fit StampTrack::fit(const Track& track, sf::Int32 stamp, sf::Int32 lead) {
    // With newest at 5000, a stamp of 4000 is still within the slack and 3999 is Back.
    if (wrappingDifference(stamp, track.newest) < -stampSlackMs)
        return Fit::Back;
    if (wrappingDifference(lead, track.lead) > stampSlackMs)
        return Fit::Ahead;
    return Fit::On;
}

// Both marks only rise, so a late datagram cannot pull the track back.
void StampTrack::extend(Track& track, sf::Int32 stamp, sf::Int32 lead) {
    if (wrappingDifference(stamp, track.newest) > 0)
        track.newest = stamp;
    if (wrappingDifference(lead, track.lead) > 0)
        track.lead = lead;
}

StampTrack::Verdict StampTrack::take(sf::Int32 stamp, sf::Int32 now) {
    const sf::Int32 lead = wrappingDifference(stamp, now);
    if (!current) {
        current = Track{stamp, lead};
        return Verdict::First;
    }
    const Fit onCurrent = fit(*current, stamp, lead);
    if (onCurrent == Fit::On) {
        extend(*current, stamp, lead);
        candidate.reset();
        return Verdict::Same;
    }
    if (candidate && fit(*candidate, stamp, lead) == Fit::On) {
        // A copy of a datagram already counted confirms nothing.
        if (wrappingDifference(stamp, candidate->newest) <= 0)
            return Verdict::Off;
        extend(*candidate, stamp, lead);
        ++candidate->datagrams;
    } else {
        // A stamp that fits neither track starts the count over at 1.
        candidate = Track{stamp, lead, 1, onCurrent == Fit::Back};
    }
    if (candidate->datagrams < confirmDatagrams)
        return Verdict::Off;
    // Kept before wentBack is cleared on the promoted track.
    const bool newCopy = candidate->wentBack;
    current = candidate;
    current->wentBack = false;
    candidate.reset();
    return newCopy ? Verdict::NewCopy : Verdict::Same;
}
