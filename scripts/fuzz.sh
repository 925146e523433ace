#!/usr/bin/env bash
# Builds the datagram fuzzers with clang (libFuzzer, ASan, UBSan) and runs each one for the
# given number of seconds (default 30), starting from the seeds in tests/fuzz/seeds, in the
# sandbox (they load the game's art, which needs an X server; the sandbox also gives the leak
# checker its options). A longer run: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRAVELOCK_FUZZ=ON -DGRAVELOCK_TESTS=OFF -DGRAVELOCK_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz -j "$(nproc)" --target fuzz_client_datagram fuzz_server_datagram
for side in client server; do
    corpus=build-fuzz/corpus/$side
    mkdir -p "$corpus"
    echo "fuzzing what the game makes of a $side datagram for ${seconds}s"
    scripts/in-sandbox.sh build-fuzz/tests/fuzz/fuzz_${side}_datagram \
        -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
        -artifact_prefix=build-fuzz/ "$corpus" "tests/fuzz/seeds/$side" \
        </dev/null >build-fuzz/$side.log 2>&1 || { tail -n 40 build-fuzz/$side.log; exit 1; }
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' build-fuzz/$side.log
done
