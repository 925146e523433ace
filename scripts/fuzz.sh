#!/usr/bin/env bash
# Builds the datagram fuzzers with clang (libFuzzer, ASan, UBSan) and runs each one for the
# given number of seconds (default 30), starting from the seeds in tests/fuzz/seeds, with the
# sandbox's settings (the leak checker's options) but no X server and no network namespace:
# they need neither. A longer run: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
# The warnings of SFML's set are errors here too, as in ./test.sh's other builds.
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRAVELOCK_FUZZ=ON -DGRAVELOCK_TESTS=OFF -DGRAVELOCK_BENCH=OFF -DGRAVELOCK_WERROR=ON \
        >/dev/null
else
    cmake build-fuzz -DGRAVELOCK_WERROR=ON >/dev/null # a new target since the last run
fi
cmake --build build-fuzz -j "$(scripts/jobs.sh)" --target fuzz_client_datagram fuzz_server_datagram \
    fuzz_code_section
status=0
for target in client_datagram server_datagram code_section; do
    corpus=build-fuzz/corpus/$target
    mkdir -p "$corpus" "tests/fuzz/seeds/$target"
    echo "fuzzing what the game makes of a ${target/_/ } for ${seconds}s"
    if ! scripts/in-sandbox.sh --bare build-fuzz/tests/fuzz/fuzz_$target \
            -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
            -artifact_prefix=build-fuzz/ "$corpus" "tests/fuzz/seeds/$target" \
            </dev/null >build-fuzz/$target.log 2>&1; then
        tail -n 40 build-fuzz/$target.log
        echo "== failed: fuzz_$target (build-fuzz/$target.log)"
        status=1
        continue
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' build-fuzz/$target.log
done
exit "$status"
