// What one guess of the join code costs someone who captured a match's datagrams: the code
// stretched with the server's salt (Argon2id), then the keys and one tag checked. CPU time of
// one core; the guess also takes libsodium's interactive memory (64 MiB).
//
// And what a datagram that proves nothing costs the server that hosts with the code, each from
// another address as in a spray from many (BM_Unproven/...): read, judged, answered within the
// limits, with the tables of answered and noticed addresses full as they are under a spray.
#include "seal/SealedLink.hpp"

#include <benchmark/benchmark.h>

#include <deque>

namespace {

void BM_CodeGuess(benchmark::State& state) {
    Salt salt{};
    Nonce client{};
    Bytes datagram(24, 0);
    appendSealed(datagram, client, 1, Key{});
    const CodeSection section = readCodeSection(datagram);
    for (auto _ : state) {
        Key stretched;
        benchmark::DoNotOptimize(stretchCode("K7QMX3PA", salt, stretched));
        benchmark::DoNotOptimize(tagHolds(datagram, section, linkKeys(stretched, client).toServer));
    }
}
BENCHMARK(BM_CodeGuess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The server's socket under a spray: one datagram waiting at each read, from the next address.
class SprayedSocket : public PeerLink {
public:
    explicit SprayedSocket(Bytes sprayed) : datagram(std::move(sprayed)) {}
    void sendToPeer(sf::Packet&, const Endpoint&) override { ++answers; }
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override {
        if (waiting == 0)
            return false;
        --waiting;
        packet.clear();
        packet.append(datagram.data(), datagram.size());
        from = {sf::IpAddress(0x0B1C0000u + (next++ % 100000)), 40000};
        return true;
    }
    Bytes datagram;
    int waiting = 0;
    sf::Uint32 next = 0;
    long answers = 0;
};

class StandingClocks : public NetClocks {
public:
    sf::Int32 gameMilliseconds() override { return now; }
    float timeSyncSeconds() override { return 0; }
    void restartTimeSync() override {}
    sf::Int32 sendMilliseconds() override { return 0; }
    void restartSend() override {}
    sf::Int32 now = 0;
};

// A game client's datagram (soldier, no bullets), 24 bytes.
Bytes gameDatagram() {
    Bytes out = {0, 1};
    out.resize(18, 0);
    out.insert(out.end(), {0, 2, 0, 0, 0, 0});
    return out;
}

enum class Spray { Hello, CodelessGame, SealedUnknownRun };

void BM_Unproven(benchmark::State& state, Spray kind) {
    const Salt salt{};
    const Key stretched{};
    StandingClocks clocks;
    Bytes datagram = gameDatagram();
    if (kind == Spray::Hello)
        appendHello(datagram, Nonce{});
    if (kind == Spray::SealedUnknownRun)
        appendSealed(datagram, Nonce{}, 1, Key{}); // under a ticket the server never gave
    SprayedSocket socket(datagram);
    SealedServerLink server(socket, clocks, stretched, salt);
    sf::Packet packet;
    Endpoint from;
    for (auto _ : state) {
        socket.waiting = 1;
        benchmark::DoNotOptimize(server.receiveFromPeer(packet, from));
        clocks.now += 1; // a thousand datagrams a second of the server's clock
    }
    for (const LinkNews& news : server.take())
        benchmark::DoNotOptimize(news.count);
    state.counters["answers"] = static_cast<double>(socket.answers);
}
BENCHMARK_CAPTURE(BM_Unproven, Hello, Spray::Hello);
BENCHMARK_CAPTURE(BM_Unproven, CodelessGame, Spray::CodelessGame);
BENCHMARK_CAPTURE(BM_Unproven, SealedUnknownRun, Spray::SealedUnknownRun);

// The dearest datagram that proves nothing: a run under a fresh ticket of the server's (which
// a sprayer can have asked for) with a wrong code: the run's keys made and its tag checked.
void BM_UnprovenWrongCode(benchmark::State& state) {
    const Key stretched{};
    Nonce nonce{};
    Bytes datagram = gameDatagram();
    appendSealed(datagram, nonce, 1, Key{});
    const CodeSection section = readCodeSection(datagram);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tagHolds(datagram, section, linkKeys(stretched, section.client).toServer));
}
BENCHMARK(BM_UnprovenWrongCode);

} // namespace

BENCHMARK_MAIN();
