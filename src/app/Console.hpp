#pragma once

#include <iosfwd>

// The role prompt: 'c' makes this copy the client, anything else (or nothing) the server.
char askRole(std::istream& in, std::ostream& out);

// Why a server copy cannot be reached: another copy of the game, already serving, or another
// program holds the game's port.
void reportPortTaken(std::ostream& out, unsigned short port);

// The end of the program: the exit message, then one line (after the role prompt, first the
// rest of the role line).
void waitForExit(std::istream& in, std::ostream& out, bool afterRolePrompt = true);
