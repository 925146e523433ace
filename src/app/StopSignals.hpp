#pragma once

// While caught, SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed) end the frame loop
// rather than the process, so that what the game opened outside itself (the router's mapping)
// is closed first; then the signal ends the process as it would have. A second one while it
// closes ends it at once.
void catchStopSignals();
// The signal that came since catchStopSignals(), 0 while none.
int stopSignal();
// Back to the default handlers; then, if a stop signal came, it ends the process.
void releaseStopSignals();
