#pragma once

#include <string>
#include <vector>

// The whole program: the command line (or the role prompt), match, frame loop until the window
// closes (or, hosting over the internet, a stop signal comes), exit prompt. Returns the exit
// status.
int runGame(const std::vector<std::string>& args);
