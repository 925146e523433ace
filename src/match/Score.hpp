#pragma once

#include "entities/Player.hpp"

// How the match stands from this copy's side: nobody has fallen, theirs fell, ours fell, or
// both fell (a bullet already in flight can still strike after its shooter fell). Each copy
// reads it from the same two counts, each soldier's health as its shooter's copy counts it,
// so both copies come to the same result, each from its own side.
enum class MatchResult { Open, Won, Lost, Draw };

MatchResult resultOf(const Player& player1, const Player& player2);

// The matches against the other copy, from this copy's side.
struct Score {
    int won = 0;
    int lost = 0;
};

inline bool operator==(Score a, Score b) {
    return a.won == b.won && a.lost == b.lost;
}

// The score with one more match in it (an open match or a draw changes nothing).
Score withResult(Score score, MatchResult result);
