#pragma once

#include <iosfwd>

// The role prompt: 'c' makes this copy the client, anything else (or nothing) the server.
char askRole(std::istream& in, std::ostream& out);

// "Load failed" for an asset; an image failure also waits for the player like a console
// "pause" does, a sound failure does not.
void reportLoadFailure(bool pause);

// Waits for Enter on the console's own input, past anything already buffered for the role
// prompt; returns at once at end of input.
void pauseConsole();

// Why a server copy cannot be reached: another program holds the game's port.
void reportPortTaken(std::ostream& out, unsigned short port);

// The end of the program: the exit message, then the rest of the role line and one more line.
void waitForExit(std::istream& in, std::ostream& out);
