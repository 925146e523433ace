#include "app/StopSignals.hpp"

#include <csignal>

namespace {

volatile std::sig_atomic_t caught = 0;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onStopSignal(int signal) {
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
