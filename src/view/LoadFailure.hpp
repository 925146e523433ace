#pragma once

// "Load failed" on the console for an asset that could not be read; an image failure also
// waits for the player like a console "pause" does, a sound failure does not. The game goes on
// with the empty resource either way.
void reportLoadFailure(bool pause);

// Waits for Enter on the console's own input, past anything already buffered for the role
// prompt; returns at once at end of input.
void pauseConsole();
