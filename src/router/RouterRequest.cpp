#include "router/RouterRequest.hpp"

#include "router/Gateway.hpp"
#include "router/Words.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <ostream>

#include <signal.h>

namespace {

using State = RouterRequest::State;

void post(State& state, const std::string& line) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lines.push_back(line);
    state.hasNews = true;
}

using Clock = std::chrono::steady_clock;

// Waits until `when`, or until stopped; false when stopped.
bool restUntil(State& state, std::optional<Clock::time_point> when) {
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto stopped = [&state] { return state.stopping.load(); };
    if (!when) {
        state.wake.wait(lock, stopped);
        return false;
    }
    return !state.wake.wait_until(lock, *when, stopped);
}

void mapped(State& state, const WayIn& way) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.latest = way;
}

// When a grant of `lease` seconds made at `granted` is next renewed, `now` (nothing: never).
std::optional<Clock::time_point> renewalAt(sf::Uint32 lease, Clock::time_point granted,
                                           Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - granted);
    const std::optional<sf::Uint32> after =
        renewAfter(lease, static_cast<sf::Uint32>(std::max<long long>(0, elapsed.count())));
    if (!after)
        return std::nullopt;
    return now + std::chrono::seconds(*after);
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

constexpr int upnpNoSuchEntry = 714;   // NoSuchEntryInArray: no such forward
constexpr int upnpNoSuchPinhole = 704; // NoSuchEntry

// Asks for the forward and the pinhole, and renews them until stopped.
void ask(State& state, RouterDevices& router) {
    const unsigned short port = state.port;
    Holdings& held = state.held;
    // A computer that can be opened over IPv6 looks for the router over IPv6 meanwhile, so
    // that a router that does not answer costs no more time than it does over IPv4.
    PinholeAnswer six = router.ipv6Here();
    const bool canOpen6 = six.kind == PinholeAnswer::Kind::NoAnswer;
    std::future<void> search6;
    if (canOpen6)
        search6 = std::async(std::launch::async, [&router] { router.searchOverIpv6(); });
    RouterAnswer got = router.mapNatPmp(port, port, askedLease, state.stopping, held);
    if (!state.stopping && worthAskingAgain(got))
        got = betterAnswer(got, router.mapUpnp(port, port, askedLease, held));
    const bool ipv4Works = got.kind == RouterAnswer::Kind::Mapped;
    if (ipv4Works && !state.stopping) { // good news at once; the pinhole's line follows
        post(state, routerLine(got, port, state.codeOption));
        mapped(state, {got.outside, got.externalPort});
    }
    if (search6.valid())
        search6.get();
    if (canOpen6 && !state.stopping)
        six = router.openPinhole(six.address, port, pinholeLease, held);
    const bool sixOpen = six.kind == PinholeAnswer::Kind::Opened;
    if (state.stopping)
        return; // what came of it no longer matters: only what the router may hold does
    if (!ipv4Works)
        post(state, routerLine(got, port, state.codeOption, sixOpen));
    post(state, pinholeLine(six, port, ipv4Works, state.codeOption));
    if (sixOpen && !ipv4Works)
        mapped(state, {six.address, port});

    const bool viaNatPmp = got.protocol == "NAT-PMP";
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next4 =
        ipv4Works ? renewalAt(got.lease, now, now) : std::nullopt;
    std::optional<Clock::time_point> next6 =
        sixOpen ? renewalAt(pinholeLease, now, now) : std::nullopt;
    Clock::time_point granted4 = now, granted6 = now;
    while (restUntil(state, earlier(next4, next6))) {
        now = Clock::now();
        if (next4 && *next4 <= now) {
            const RouterAnswer renewed =
                viaNatPmp
                    ? router.mapNatPmp(port, got.externalPort, askedLease, state.stopping, held)
                    : router.mapUpnp(port, got.externalPort, askedLease, held);
            if (renewed.kind == RouterAnswer::Kind::Mapped) {
                const std::string line = renewalLine(got, renewed, port, state.codeOption);
                if (!line.empty()) {
                    post(state, line);
                    mapped(state, {renewed.outside, renewed.externalPort});
                }
                got = renewed;
                granted4 = Clock::now();
            }
            // A renewal that failed is tried again half-way through what is left.
            next4 = renewalAt(got.lease, granted4, Clock::now());
        }
        if (next6 && *next6 <= now) {
            const PinholeAnswer renewed = router.renewPinhole(six, port, pinholeLease, held);
            if (renewed.kind == PinholeAnswer::Kind::Opened) {
                six = renewed;
                granted6 = Clock::now();
            }
            next6 = renewalAt(pinholeLease, granted6, Clock::now());
        }
    }
}

// Asks the router to take back everything `held` lists that it may hold, once each. A UPnP
// forward that was only asked for is removed only where the router says it is ours: the port
// may have been another computer's all along.
void removeAll(RouterDevices& router, Holdings& held, unsigned short port) {
    for (const Held& entry : held.list()) {
        if (entry.state != Held::State::Asked && entry.state != Held::State::Granted)
            continue;
        switch (entry.kind) {
        case Held::Kind::NatPmp:
            held.closed(entry.kind, entry.port, router.unmapNatPmp(port));
            break;
        case Held::Kind::Upnp: {
            if (entry.state == Held::State::Asked) {
                const std::optional<bool> ours = router.upnpForwardsToUs(entry.port, port);
                if (ours == false) {
                    held.gone(entry.kind, entry.port);
                    break;
                }
                if (!ours) {
                    held.closed(entry.kind, entry.port, false);
                    break;
                }
            }
            const int result = router.removeUpnp(entry.port);
            held.closed(entry.kind, entry.port, result == 0 || result == upnpNoSuchEntry);
            break;
        }
        case Held::Kind::Pinhole: {
            // Without the name the router gave it, a pinhole cannot be asked for by anyone.
            const int result =
                entry.state == Held::State::Granted ? router.closePinhole(entry.id) : -1;
            held.closed(entry.kind, entry.port, result == 0 || result == upnpNoSuchPinhole);
            break;
        }
        }
    }
}

// The thread: asks until stopped, or until something it did not expect is thrown; either way
// everything the router may hold is removed, and the lines that say so are posted last.
void run(State& state, const RouterRequest::Devices& devices) {
    std::unique_ptr<RouterDevices> router;
    try {
        router = devices();
        ask(state, *router);
    } catch (const std::exception& error) {
        post(state, routerErrorLine(error.what()));
    } catch (...) {
        post(state, routerErrorLine(""));
    }
    try {
        if (router)
            removeAll(*router, state.held, state.port);
    } catch (...) {
        // What is not taken back by now is said to stay.
    }
    const std::vector<std::string> lines = closingLines(state.held.list());
    std::lock_guard<std::mutex> lock(state.mutex);
    state.latest.reset();
    state.lines.insert(state.lines.end(), lines.begin(), lines.end());
    state.hasNews = true;
    state.finished = true;
    state.wake.notify_all();
}

} // namespace

RouterRequest::RouterRequest(unsigned short port, std::string codeOption)
    : RouterRequest(port, std::move(codeOption), homeRouter) {}

RouterRequest::RouterRequest(unsigned short port, std::string codeOption, Devices devices)
    : state(std::make_shared<State>()) {
    state->port = port;
    state->codeOption = std::move(codeOption);
    // The stop signals go to the frame loop's thread (app/StopSignals.hpp), never to this one.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread = std::thread([shared = state, devices = std::move(devices)] { run(*shared, devices); });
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
    lock.unlock();
    if (ended)
        thread.join();
    else
        thread.detach(); // the router holds it up: it ends with the process, or on its own
    printNews(out);
    if (!ended)
        for (const std::string& line : closingLines(state->held.list()))
            out << line << std::endl;
}

std::optional<WayIn> RouterRequest::mapping() {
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
