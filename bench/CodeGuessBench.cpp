// What one guess of the join code costs someone who captured a match's datagrams: the code
// stretched with the server's salt (Argon2id), then the keys and one tag checked. CPU time of
// one core; the guess also takes libsodium's interactive memory (64 MiB).
#include "seal/SealedLink.hpp"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
