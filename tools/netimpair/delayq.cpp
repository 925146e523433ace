// delayq: takes the packets that netfilter queues to an NFQUEUE and lets each one go on
// (NF_ACCEPT) after a delay drawn uniformly from [delay - jitter, delay + jitter] ms, so that
// packets get delayed and, when the jitter is larger than the gap between two packets,
// reordered. Single-threaded: a min-heap of release times and a poll loop on the queue's
// netlink socket whose timeout is the next release.
//
//   delayq --queue 0 --delay 20 --jitter 10 [--seed S] [--duration SECONDS]
//          [--max-pending N]
//
// Prints "ready queue=N seed=S" on stdout once the queue is bound, so that a caller can
// install its queueing rules only then. On SIGTERM or SIGINT, or at the end of --duration,
// every pending packet is accepted at once and a one-line summary goes to stderr.
//
// Only the packet metadata is copied to user space (the payload is never looked at). When
// --max-pending packets are already held, a new packet is accepted at once instead of being
// held, so memory stays bounded whatever the rate. The kernel queue is made fail-open so
// that an overflow there lets packets through rather than dropping them.

// The C library's network headers go before the kernel's, which would clash with them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) {
    stopRequested = 1;
}

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Options {
    unsigned queue = 0;
    double delayMs = 0.0;
    double jitterMs = 0.0;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    double durationS = 0.0; // 0: until a signal
    std::size_t maxPending = 4096;
};

void usage(std::FILE* out) {
    std::fprintf(out, "usage: delayq --queue N --delay MS [--jitter MS] [--seed S]\n"
                      "              [--duration SECONDS] [--max-pending N]\n");
}

bool parseDouble(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < 0.0)
        return false;
    out = value;
    return true;
}

bool parseUnsigned(const char* text, std::uint64_t max, std::uint64_t& out) {
    if (text[0] == '-' || text[0] == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

bool parseArgs(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "delayq: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        std::uint64_t u = 0;
        bool ok = true;
        if (arg == "--queue") {
            ok = parseUnsigned(value, 65535, u);
            opt.queue = static_cast<unsigned>(u);
        } else if (arg == "--delay") {
            ok = parseDouble(value, opt.delayMs) && opt.delayMs <= 60000.0;
        } else if (arg == "--jitter") {
            ok = parseDouble(value, opt.jitterMs) && opt.jitterMs <= 60000.0;
        } else if (arg == "--seed") {
            ok = parseUnsigned(value, UINT64_MAX, opt.seed);
            opt.seedGiven = true;
        } else if (arg == "--duration") {
            ok = parseDouble(value, opt.durationS) && opt.durationS <= 7 * 24 * 3600.0;
        } else if (arg == "--max-pending") {
            ok = parseUnsigned(value, 1000000, u) && u > 0;
            opt.maxPending = static_cast<std::size_t>(u);
        } else {
            std::fprintf(stderr, "delayq: unknown argument %s\n", arg.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "delayq: bad value for %s: %s\n", arg.c_str(), value);
            return false;
        }
    }
    return true;
}

// (release time in ns, arrival order, packet id); the arrival order keeps packets with the
// same release time in the order they came.
using Pending = std::tuple<std::int64_t, std::uint64_t, std::uint32_t>;

struct State {
    nfq_q_handle* queue = nullptr;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> heap;
    std::mt19937_64 rng;
    std::uniform_real_distribution<double> offsetMs;
    std::int64_t delayNs = 0;
    std::size_t maxPending = 0;
    std::uint64_t arrivals = 0;
    std::uint64_t passedAtOnce = 0; // accepted without delay because the heap was full
    std::uint64_t verdictErrors = 0;
    std::size_t peakPending = 0;

    void accept(std::uint32_t id) {
        if (nfq_set_verdict(queue, id, NF_ACCEPT, 0, nullptr) < 0)
            ++verdictErrors;
    }

    void releaseDue(std::int64_t now) {
        while (!heap.empty() && std::get<0>(heap.top()) <= now) {
            accept(std::get<2>(heap.top()));
            heap.pop();
        }
    }

    void releaseAll() {
        while (!heap.empty()) {
            accept(std::get<2>(heap.top()));
            heap.pop();
        }
    }
};

int onPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* user) {
    State& state = *static_cast<State*>(user);
    nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header == nullptr)
        return 0;
    std::uint32_t id = ntohl(header->packet_id);
    ++state.arrivals;
    if (state.heap.size() >= state.maxPending) {
        ++state.passedAtOnce;
        state.accept(id);
        return 0;
    }
    std::int64_t hold = state.delayNs + std::llround(state.offsetMs(state.rng) * 1e6);
    if (hold < 0)
        hold = 0;
    state.heap.emplace(nowNs() + hold, state.arrivals, id);
    if (state.heap.size() > state.peakPending)
        state.peakPending = state.heap.size();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseArgs(argc, argv, opt)) {
        usage(stderr);
        return 2;
    }
    if (!opt.seedGiven)
        opt.seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                   static_cast<std::uint64_t>(nowNs());

    // SIGTERM and SIGINT stay blocked except inside ppoll, so a signal can only arrive
    // there and always ends the wait.
    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    State state;
    state.rng.seed(opt.seed);
    state.offsetMs = std::uniform_real_distribution<double>(-opt.jitterMs, opt.jitterMs);
    state.delayNs = std::llround(opt.delayMs * 1e6);
    state.maxPending = opt.maxPending;

    nfq_handle* handle = nfq_open();
    if (handle == nullptr) {
        std::perror("delayq: nfq_open");
        return 1;
    }
    if (nfq_bind_pf(handle, AF_INET) < 0) {
        std::perror("delayq: nfq_bind_pf");
        nfq_close(handle);
        return 1;
    }
    state.queue = nfq_create_queue(handle, static_cast<std::uint16_t>(opt.queue), onPacket, &state);
    if (state.queue == nullptr) {
        std::fprintf(stderr, "delayq: cannot bind queue %u (is another program on it?)\n",
                     opt.queue);
        nfq_close(handle);
        return 1;
    }
    if (nfq_set_mode(state.queue, NFQNL_COPY_META, 0) < 0) {
        std::perror("delayq: nfq_set_mode");
        nfq_destroy_queue(state.queue);
        nfq_close(handle);
        return 1;
    }
    // Room in the kernel for more than we hold ourselves; past it, let packets through.
    nfq_set_queue_maxlen(state.queue, static_cast<std::uint32_t>(opt.maxPending + 1024));
    nfq_set_queue_flags(state.queue, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
    nfnl_rcvbufsiz(nfq_nfnlh(handle), 4u << 20);

    int fd = nfq_fd(handle);
    std::printf("ready queue=%u seed=%" PRIu64 "\n", opt.queue, opt.seed);
    std::fflush(stdout);

    const std::int64_t start = nowNs();
    const std::int64_t end =
        opt.durationS > 0.0 ? start + std::llround(opt.durationS * 1e9) : INT64_MAX;
    std::uint64_t overruns = 0;
    int status = 0;
    alignas(16) static char buffer[1 << 16];

    while (!stopRequested) {
        std::int64_t now = nowNs();
        state.releaseDue(now);
        if (now >= end)
            break;
        std::int64_t wake = end;
        if (!state.heap.empty() && std::get<0>(state.heap.top()) < wake)
            wake = std::get<0>(state.heap.top());
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (wake != INT64_MAX) {
            std::int64_t wait = wake - now;
            timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
            timeout.tv_nsec = static_cast<long>(wait % 1000000000);
            timeoutPtr = &timeout;
        }
        pollfd pfd{fd, POLLIN, 0};
        int ready = ppoll(&pfd, 1, timeoutPtr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("delayq: ppoll");
            status = 1;
            break;
        }
        if (ready == 0)
            continue;
        // Read what is there, a bounded number of messages, then go back to releasing.
        for (int i = 0; i < 256; ++i) {
            ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == ENOBUFS) { // the kernel dropped messages; packets fail open
                    ++overruns;
                    continue;
                }
                if (errno == EAGAIN || errno == EINTR) // EWOULDBLOCK is EAGAIN on Linux
                    break;
                std::perror("delayq: recv");
                status = 1;
                break;
            }
            nfq_handle_packet(handle, buffer, static_cast<int>(got));
        }
        if (status != 0)
            break;
    }

    state.releaseAll();
    nfq_destroy_queue(state.queue);
    nfq_close(handle);
    std::fprintf(stderr,
                 "delayq: packets=%" PRIu64 " passed_at_once=%" PRIu64 " peak_pending=%zu"
                 " verdict_errors=%" PRIu64 " overruns=%" PRIu64 "\n",
                 state.arrivals, state.passedAtOnce, state.peakPending, state.verdictErrors,
                 overruns);
    return status;
}
