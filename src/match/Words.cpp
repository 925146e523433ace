/*
 * Builds the texts for a result and a score.
 */
#include "match/Words.hpp"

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
    // Reached only by a value outside the enumerators; each named one has returned above.
    return "";
}

std::string scoreString(Score score) {
    return "You " + std::to_string(score.won) + " \xE2\x80\x93 " + std::to_string(score.lost) +
           " Them";
}
