#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: unit and integration tests
# and the end-to-end tests of the real binary (network trouble and a sanitizer soak included);
# the unit and integration tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# and the datagram fuzzers for a short while.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)

echo "== build"
scripts/build.sh build
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON -DGRAVELOCK_BENCH=OFF

export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1

echo "== tests that need neither a display nor a private network (run without either)"
env -u DISPLAY ctest --test-dir build --output-on-failure -j "$jobs" -LE 'display|netns|e2e' </dev/null

echo "== tests"
scripts/in-sandbox.sh ctest --test-dir build --output-on-failure -j "$jobs" </dev/null

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/in-sandbox.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE e2e </dev/null

echo "== fuzzers"
scripts/fuzz.sh 30
