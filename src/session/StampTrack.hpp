#pragma once

#include <SFML/Config.hpp>

#include <optional>

// How far a stamp may go back before it is off the other copy's track rather than its
// datagrams arriving out of order; and how far the other clock may seem to run ahead of what
// we have seen of it.
constexpr sf::Int32 stampSlackMs = 1000;

// How many datagrams in a row it takes to believe news that changes the match (a new copy, a
// new match number, a clock that jumped): one datagram may be late, duplicated or forged.
constexpr int confirmDatagrams = 3;

// The other copy's clock stamps as they arrive, read as one track: its newest stamp, and the
// most its clock has been seen to lead ours (stamp minus our time of arrival; a datagram that
// waited, in the network or in our socket while we were stopped, only leads by less). A stamp
// that goes back by more than stampSlackMs, or leads by more than stampSlackMs past that most,
// is off the track: it is not read, and starts a candidate track that confirmDatagrams
// datagrams with rising stamps make the track. A candidate that went back is a new copy (its
// clock started again); one that runs ahead is the same copy, whose clock ran while ours stood
// (our machine slept) or whose datagrams we read late.
class StampTrack {
public:
    enum class Verdict { First, Same, NewCopy, Off };

    Verdict take(sf::Int32 stamp, sf::Int32 now);
    bool started() const { return current.has_value(); }
    void reset() { *this = StampTrack(); }

private:
    struct Track {
        sf::Int32 newest = 0;
        sf::Int32 lead = 0; // most seen of stamp - now
        int datagrams = 1;
        bool wentBack = false;
    };
    enum class Fit { On, Back, Ahead };

    static Fit fit(const Track& track, sf::Int32 stamp, sf::Int32 lead);
    static void extend(Track& track, sf::Int32 stamp, sf::Int32 lead);

    std::optional<Track> current;
    std::optional<Track> candidate;
};
