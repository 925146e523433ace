#include "router/RouterRequest.hpp"

#include "router/Gateway.hpp"

#include <chrono>
#include <ostream>

#include <signal.h>

namespace {

using State = RouterRequest::State;

void post(State& state, const std::string& line) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lines.push_back(line);
    state.hasNews = true;
}

// Waits `seconds`, or until stopped; false when stopped.
bool rest(State& state, sf::Uint32 seconds) {
    std::unique_lock<std::mutex> lock(state.mutex);
    return !state.wake.wait_for(lock, std::chrono::seconds(seconds),
                                [&state] { return state.stopping.load(); });
}

bool restForever(State& state) {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.wake.wait(lock, [&state] { return state.stopping.load(); });
    return false;
}

void held(State& state, const RouterAnswer& got) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.forwardHeld = got.kind == RouterAnswer::Kind::Mapped;
    state.externalPort = got.externalPort;
    state.lease = got.lease;
}

void mapped(State& state, const RouterAnswer& answer) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.latest = answer;
}

void run(State& state) {
    const unsigned short port = state.port;
    NatPmpGateway natPmp;
    UpnpGateway upnp;
    RouterAnswer got = natPmp.map(port, port, askedLease, state.stopping);
    if (!state.stopping && worthAskingAgain(got))
        got = betterAnswer(got, upnp.map(port, port, askedLease));
    held(state, got);
    post(state, routerLine(got, port, state.codeOption));
    if (got.kind == RouterAnswer::Kind::Mapped)
        mapped(state, got);
    bool removed = true;
    if (got.kind == RouterAnswer::Kind::Mapped) {
        const bool viaNatPmp = got.protocol == "NAT-PMP";
        using Clock = std::chrono::steady_clock;
        Clock::time_point granted = Clock::now();
        for (;;) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - granted);
            const std::optional<sf::Uint32> after =
                renewAfter(got.lease, static_cast<sf::Uint32>(elapsed.count()));
            if (!(after ? rest(state, *after) : restForever(state)))
                break;
            const RouterAnswer renewed =
                viaNatPmp ? natPmp.map(port, got.externalPort, askedLease, state.stopping)
                          : upnp.map(port, got.externalPort, askedLease);
            if (renewed.kind != RouterAnswer::Kind::Mapped)
                continue; // tried again half-way through what is left
            const std::string line = renewalLine(got, renewed, port, state.codeOption);
            if (!line.empty()) {
                post(state, line);
                mapped(state, renewed);
            }
            got = renewed;
            granted = Clock::now();
            held(state, got);
        }
        removed = viaNatPmp ? natPmp.unmap(port, got.externalPort) : upnp.unmap(got.externalPort);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.finished = true;
    state.forwardLeft = !removed;
    state.wake.notify_all();
}

} // namespace

RouterRequest::RouterRequest(unsigned short port, std::string codeOption)
    : state(std::make_shared<State>()) {
    state->port = port;
    state->codeOption = std::move(codeOption);
    // The stop signals go to the frame loop's thread (app/StopSignals.hpp), never to this one.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread = std::thread([shared = state] { run(*shared); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

RouterRequest::~RouterRequest() {
    if (thread.joinable()) {
        std::ostream none(nullptr);
        stop(none);
    }
}

void RouterRequest::stop(std::ostream& out) {
    if (!thread.joinable())
        return;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->wake.notify_all();
    const bool ended = state->wake.wait_for(lock, std::chrono::milliseconds(closeWithinMs),
                                            [this] { return state->finished; });
    const bool stays = ended ? state->forwardLeft : state->forwardHeld;
    const unsigned short externalPort = state->externalPort;
    const sf::Uint32 lease = state->lease;
    lock.unlock();
    if (ended)
        thread.join();
    else
        thread.detach(); // the router holds it up: it ends with the process, or on its own
    if (stays)
        out << forwardStaysLine(externalPort, lease) << std::endl;
}

std::optional<RouterAnswer> RouterRequest::mapping() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->latest;
}

void RouterRequest::printNews(std::ostream& out) {
    if (!state->hasNews)
        return;
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        taken.swap(state->lines);
        state->hasNews = false;
    }
    for (const std::string& line : taken)
        out << line << std::endl;
}

std::string forwardStaysLine(unsigned short externalPort, sf::Uint32 lease) {
    return "The router did not answer in time, so its forward of UDP port " +
           std::to_string(externalPort) + " to this computer stays until its lease ends" +
           (lease == 0 ? " (it has no end: remove it in the router's settings)"
                       : " (at most " + std::to_string((lease + 59) / 60) + " minutes)");
}
