#include "app/StopSignals.hpp"

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t caught = 0;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void (*toClose)() = nullptr;

void closeNow() {
    void (*close)() = toClose;
    toClose = nullptr;
    if (close)
        close();
}

void onStopSignal(int signal) {
    if (caught != 0) {
        // A second one while the game closes (the router slow to answer): it ends the game
        // at once, as the signal does by default.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    caught = signal;
}

} // namespace

void catchStopSignals() {
    for (int signal : stopSignals)
        std::signal(signal, onStopSignal);
}

int stopSignal() {
    return caught;
}

void releaseStopSignals() {
    for (int signal : stopSignals)
        std::signal(signal, SIG_DFL);
    if (caught != 0)
        std::raise(caught);
}

void closeAtExit(void (*close)()) {
    static const bool registered = std::atexit(closeNow) == 0;
    (void)registered;
    toClose = close;
}

void closedAtExit() {
    toClose = nullptr;
}
