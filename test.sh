#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: unit, integration and
# end-to-end tests; the unit and integration tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer; and the datagram fuzzers for a short while.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)

echo "== build"
scripts/build.sh build

echo "== tests"
scripts/in-sandbox.sh ctest --test-dir build --output-on-failure -j "$jobs" </dev/null

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON -DGRAVELOCK_BENCH=OFF
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
    scripts/in-sandbox.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE e2e \
    </dev/null

echo "== fuzzers"
scripts/fuzz.sh 30
