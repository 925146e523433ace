/*
 * Judges the match from the two soldiers and adds a result to the score. A set dead flag, or
 * health of zero or less, counts as fallen on its own.
 */
#include "match/Score.hpp"

namespace {

bool fallen(const Player& soldier) {
    return soldier.dead || soldier.health <= 0;
}

} // namespace

MatchResult resultOf(const Player& player1, const Player& player2) {
    const bool we = fallen(player1), they = fallen(player2);
    if (we && they)
        return MatchResult::Draw;
    if (they)
        return MatchResult::Won;
    return we ? MatchResult::Lost : MatchResult::Open;
}

Score withResult(Score score, MatchResult result) {
    if (result == MatchResult::Won)
        ++score.won;
    if (result == MatchResult::Lost)
        ++score.lost;
    return score;
}
