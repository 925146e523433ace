#pragma once

// Everything the window says of a match's result and the score, in one place.

#include "match/Score.hpp"

#include <string>

// What the window says: "You won", "You lost", or that both fell; nothing while it is open.
std::string resultString(MatchResult result);

// "You 3 – 2 Them" (an en dash, in UTF-8).
std::string scoreString(Score score);
