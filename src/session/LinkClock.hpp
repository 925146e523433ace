#pragma once

#include <SFML/Config.hpp>

// The other copy's game clock as seen from ours, estimated the way NTP does it. Each datagram
// carries the time its sender built it (sentAt) and echoes the newest sentAt it had from us,
// with how long it held that stamp before answering (heldFor). When it arrives at our time
// `now`, the datagram has made a round trip of (now - echo) - heldFor, and at `now` the other
// clock reads about sentAt plus half that round trip, so
//     offset (their clock - ours) = sentAt + roundTrip / 2 - now.
// Half the round trip is only right when both ways are equally slow; the error is at most
// half the difference, so the exchange with the shortest round trip, the one that queued
// least on the way, is the one to trust. We keep it, but let it age: its round trip counts
// one millisecond more for every second it is old, so that after a route change or a slow
// drift of either clock a fresher exchange takes its place: after as many seconds as the
// fresh round trips are milliseconds longer (20 s for 20 ms).
//
// A clock can also jump: a machine that sleeps stops its clock. An exchange whose offset
// cannot agree with the one in use (their ranges of half a round trip each way do not meet)
// is not taken at once; once confirmDatagrams exchanges in a row agree with each other but not
// with it, the shortest of them takes its place. (An exchange made across the sleep agrees
// with neither, and starts the count again.)
class LinkClock {
public:
    // One received exchange, all in milliseconds; echo and now on our clock, sentAt on theirs.
    // Nonsense (a negative hold, a hold longer than the trip, a trip over maxRoundTripMs) is
    // refused and changes nothing. True when the estimate jumped to a new offset.
    bool exchange(sf::Int32 echo, sf::Int32 heldFor, sf::Int32 sentAt, sf::Int32 now);

    bool known() const { return measured; }
    sf::Int32 offset() const { return bestOffset; }       // their clock - ours, in ms
    sf::Int32 roundTrip() const { return bestRoundTrip; } // of the exchange in use, in ms
    // A time on their clock, read on ours (unchanged while nothing is known).
    sf::Int32 toLocal(sf::Int32 theirTime) const;
    void reset() { *this = LinkClock(); }

    static constexpr sf::Int32 maxRoundTripMs = 3000;
    // The best exchange's round trip counts 1 ms more for each ageingStepMs of its age.
    static constexpr sf::Int32 ageingStepMs = 1000;

private:
    // The best exchange's round trip as it counts at `now`, after ageing.
    sf::Int64 agedRoundTrip(sf::Int32 now) const;

    struct Estimate {
        sf::Int32 offset = 0;
        sf::Int32 roundTrip = 0;
        sf::Int32 at = 0; // our clock when its exchange arrived
    };
    static bool agree(const Estimate& a, const Estimate& b);

    bool measured = false;
    sf::Int32 bestOffset = 0;
    sf::Int32 bestRoundTrip = 0;
    sf::Int32 bestAt = 0; // our clock when the best exchange arrived
    // Exchanges in a row that agree with each other but not with the best: the shortest, and
    // how many.
    Estimate jump;
    int jumpExchanges = 0;
};
