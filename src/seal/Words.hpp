#pragma once

// Everything the join code has the game say on the console, in one place.

#include "wire/LinkNews.hpp"
#include "wire/PeerLink.hpp"

#include <string>

// The joining player's lines: the server turned the code down, started again with a new code,
// or wants a code that the player did not give.
std::string wrongCodeLine(const Endpoint& server);
std::string restartedLine(const Endpoint& server);
std::string codeNeededLine(const Endpoint& server);
// The host's lines: somebody tried a wrong code, or no code at all.
std::string triedWrongCodeLine(const Endpoint& player);
std::string triedWithoutCodeLine(const Endpoint& player);
// ... and how many more tries than the console shows came in the last `seconds`.
std::string moreTriesLine(int tries, int seconds);
// The line of a link's news of the join code (wire/LinkNews.hpp); empty for other news.
std::string codeNewsLine(const LinkNews& news);

// Why what was typed is not a code, naming the first character that a code never has, or how
// many letters and digits it has; empty when it is a code.
std::string joinCodeProblem(const std::string& typed);
