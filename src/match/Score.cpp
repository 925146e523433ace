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

std::string resultString(MatchResult result) {
    switch (result) {
    case MatchResult::Open:
        return "";
    case MatchResult::Won:
        return "You won";
    case MatchResult::Lost:
        return "You lost";
    case MatchResult::Draw:
        return "Both fell: nobody won";
    }
    return "";
}

std::string scoreString(Score score) {
    return "You " + std::to_string(score.won) + " \xE2\x80\x93 " + std::to_string(score.lost) +
           " Them";
}
