#include "router/RouterRequest.hpp"

#include "router/Gateway.hpp"
#include "router/Words.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <ostream>
#include <sstream>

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

void held(State& state, const RouterAnswer& got) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.forwardHeld = got.kind == RouterAnswer::Kind::Mapped;
    state.externalPort = got.externalPort;
    state.lease = got.lease;
}

void heldPinhole(State& state, bool open) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pinholeHeld = open;
}

void mapped(State& state, const WayIn& way) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.latest = way;
}

std::string readText(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Where this computer could be opened over IPv6: its global address, when it has one and a
// route to use it; otherwise the answer that says which is missing.
PinholeAnswer ipv6Here() {
    PinholeAnswer answer;
    if (!hasDefaultRoute(readText("/proc/net/ipv6_route"))) {
        answer.kind = PinholeAnswer::Kind::NoRoute;
        return answer;
    }
    const std::optional<NetAddress> address =
        addressToOffer(readInterfaceAddresses(readText("/proc/net/if_inet6")));
    if (!address) {
        answer.kind = PinholeAnswer::Kind::NoAddress;
        return answer;
    }
    answer.address = *address;
    return answer; // NoAnswer until the router is asked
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

void run(State& state) {
    const unsigned short port = state.port;
    NatPmpGateway natPmp;
    UpnpGateway upnp;
    // A computer that can be opened over IPv6 looks for the router over IPv6 meanwhile, so
    // that a router that does not answer costs no more time than it does over IPv4.
    PinholeAnswer six = ipv6Here();
    const bool canOpen6 = six.kind == PinholeAnswer::Kind::NoAnswer;
    std::future<void> search6;
    if (canOpen6)
        search6 = std::async(std::launch::async, [&upnp] { upnp.searchOverIpv6(); });
    RouterAnswer got = natPmp.map(port, port, askedLease, state.stopping);
    if (!state.stopping && worthAskingAgain(got))
        got = betterAnswer(got, upnp.map(port, port, askedLease));
    held(state, got);
    const bool ipv4Works = got.kind == RouterAnswer::Kind::Mapped;
    if (ipv4Works) { // good news at once; the pinhole's line follows
        post(state, routerLine(got, port, state.codeOption));
        mapped(state, {got.outside, got.externalPort});
    }
    if (search6.valid())
        search6.wait();
    if (canOpen6 && !state.stopping)
        six = upnp.openPinhole(six.address, port, pinholeLease);
    const bool sixOpen = six.kind == PinholeAnswer::Kind::Opened;
    heldPinhole(state, sixOpen);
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
                viaNatPmp ? natPmp.map(port, got.externalPort, askedLease, state.stopping)
                          : upnp.map(port, got.externalPort, askedLease);
            if (renewed.kind == RouterAnswer::Kind::Mapped) {
                const std::string line = renewalLine(got, renewed, port, state.codeOption);
                if (!line.empty()) {
                    post(state, line);
                    mapped(state, {renewed.outside, renewed.externalPort});
                }
                got = renewed;
                granted4 = Clock::now();
                held(state, got);
            }
            // A renewal that failed is tried again half-way through what is left.
            next4 = renewalAt(got.lease, granted4, Clock::now());
        }
        if (next6 && *next6 <= now) {
            const PinholeAnswer renewed = upnp.renewPinhole(six, port, pinholeLease);
            if (renewed.kind == PinholeAnswer::Kind::Opened) {
                six = renewed;
                granted6 = Clock::now();
            }
            next6 = renewalAt(pinholeLease, granted6, Clock::now());
        }
    }
    const bool removed = !ipv4Works || (viaNatPmp ? natPmp.unmap(port, got.externalPort)
                                                  : upnp.unmap(got.externalPort));
    const bool closed = !sixOpen || upnp.closePinhole(six);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.finished = true;
    state.forwardLeft = !removed;
    state.pinholeLeft = !closed;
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
    const bool pinholeStays = ended ? state->pinholeLeft : state->pinholeHeld;
    const unsigned short externalPort = state->externalPort;
    const sf::Uint32 lease = state->lease;
    lock.unlock();
    if (ended)
        thread.join();
    else
        thread.detach(); // the router holds it up: it ends with the process, or on its own
    if (stays)
        out << forwardStaysLine(externalPort, lease) << std::endl;
    if (pinholeStays)
        out << pinholeStaysLine(state->port) << std::endl;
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
