#include "router/RouterRequest.hpp"

#include "router/Gateway.hpp"

#include <chrono>
#include <ostream>

#include <signal.h>

RouterRequest::RouterRequest(unsigned short port, std::string codeOption)
    : port(port), codeOption(std::move(codeOption)) {
    // The stop signals go to the frame loop's thread (app/StopSignals.hpp), never to this one.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

RouterRequest::~RouterRequest() {
    stop();
}

void RouterRequest::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void RouterRequest::printNews(std::ostream& out) {
    if (!hasNews)
        return;
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(lines);
        hasNews = false;
    }
    for (const std::string& line : taken)
        out << line << std::endl;
}

void RouterRequest::post(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
    hasNews = true;
}

std::optional<RouterAnswer> RouterRequest::mapping() {
    std::lock_guard<std::mutex> lock(mutex);
    return latest;
}

// Kept after the line that says so has been posted, so that whoever reads both sees the line
// first.
void RouterRequest::mapped(const RouterAnswer& answer) {
    std::lock_guard<std::mutex> lock(mutex);
    latest = answer;
}

bool RouterRequest::rest(sf::Uint32 seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return !wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping.load(); });
}

bool RouterRequest::restForever() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return stopping.load(); });
    return false;
}

void RouterRequest::run() {
    NatPmpGateway natPmp;
    UpnpGateway upnp;
    RouterAnswer got = natPmp.map(port, port, askedLease, stopping);
    if (!stopping && worthAskingAgain(got))
        got = betterAnswer(got, upnp.map(port, port, askedLease));
    post(routerLine(got, port, codeOption));
    if (got.kind != RouterAnswer::Kind::Mapped)
        return;
    mapped(got);
    const bool viaNatPmp = got.protocol == "NAT-PMP";
    using Clock = std::chrono::steady_clock;
    Clock::time_point granted = Clock::now();
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - granted);
        const std::optional<sf::Uint32> after =
            renewAfter(got.lease, static_cast<sf::Uint32>(elapsed.count()));
        if (!(after ? rest(*after) : restForever()))
            break;
        const RouterAnswer renewed = viaNatPmp
                                         ? natPmp.map(port, got.externalPort, askedLease, stopping)
                                         : upnp.map(port, got.externalPort, askedLease);
        if (renewed.kind != RouterAnswer::Kind::Mapped)
            continue; // tried again half-way through what is left
        const std::string line = renewalLine(got, renewed, port, codeOption);
        if (!line.empty()) {
            post(line);
            mapped(renewed);
        }
        got = renewed;
        granted = Clock::now();
    }
    if (viaNatPmp)
        natPmp.unmap(port, got.externalPort);
    else
        upnp.unmap(got.externalPort);
}
