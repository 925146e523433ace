#pragma once

#include "Conditions.hpp"

#include <SFML/Config.hpp>

#include <cstdint>
#include <string>

// Both copies' real network steps, soldiers and shooting, played in one process on virtual
// time over a simulated network (see Soak.cpp for what is played and what is checked).
struct SoakOptions {
    Condition condition;
    double hours = 1;
    std::uint64_t seed = 1;
    bool networkPlay = false; // both copies play as with --server and --join
    bool strictClock = false; // hold the clock estimate to the written bound (Soak.cpp)
    // Network play behind the join code's sealed links (--server --internet, --code), both
    // copies sprayed with what proves nothing (Soak.cpp).
    bool sealed = false;
};

struct SoakReport {
    bool passed = true;
    std::string failure; // what broke, where and when; empty when passed
    double virtualHours = 0;
    std::int64_t serverFrames = 0, clientFrames = 0;
    std::uint64_t datagramsSent = 0, lost = 0, duplicated = 0, strayDatagrams = 0;
    std::uint64_t stalls = 0, lateDatagrams = 0, forgedDatagrams = 0;
    std::uint64_t requestsDelivered = 0, requestsAnswered = 0, repliesApplied = 0;
    std::int64_t cleanSecondsChecked = 0;
    int serverHits = 0, clientHits = 0;             // taken from the other copy's soldier
    sf::Int32 clockErrorMin = 0, clockErrorMax = 0; // estimate minus the true server clock, ms
    sf::Int32 clockLower = 0, clockUpper = 0;       // with no wait in the sockets
    sf::Int32 clockMarginBelow = 1 << 30, clockMarginAbove = 1 << 30; // the closest calls
    sf::Int32 clockWrittenBound = 0;
    std::uint64_t repliesWithinWrittenBound = 0;
    std::size_t largestInbox = 0;
    sf::Int32 linkClockErrorMax = 0; // network play: the other copy's clock, ms
    float largestOtherMove = 0;      // network play: of the other soldier between frames, px
    std::uint64_t sprayed = 0;       // sealed: datagrams that prove nothing, to either copy
    std::uint64_t sprayAnswers = 0;  // ... the server's answers to them
    int mostAnswersInASecond = 0;
};

SoakReport runSoak(const SoakOptions& options);
