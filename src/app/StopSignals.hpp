#pragma once

// While caught, SIGINT (Ctrl-C), SIGTERM, SIGHUP (the terminal closed) and SIGQUIT (Ctrl-\)
// end the frame loop rather than the process, so that what the game opened outside itself
// (the router's forward) is closed first; then the signal ends the process as it would have.
// A second one while it closes ends it at once.
void catchStopSignals();
// The signal that came since catchStopSignals(), 0 while none.
int stopSignal();
// Back to the default handlers; then, if a stop signal came, it ends the process.
void releaseStopSignals();

// What must be closed however the process ends through exit(): Xlib ends it so from inside the
// frame loop when the X server is lost. `close` runs then, unless closedAtExit() came first.
void closeAtExit(void (*close)());
void closedAtExit();
