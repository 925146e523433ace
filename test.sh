#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless, each once: unit and
# integration tests and the end-to-end tests of the real binary (network trouble and a
# sanitizer soak included); the unit and integration tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (a build of their own); and the datagram fuzzers for a short
# while. The tests with no label need neither a display nor a private network and show it by
# running without either; every other test runs in one sandbox (scripts/in-sandbox.sh: a
# private network namespace with its own X server), which the end-to-end tests use as it is.
# The audio and sanitizer settings are the sandbox's, also for the runs with --bare.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)

echo "== build"
scripts/build.sh build
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON -DGRAVELOCK_BENCH=OFF

run_ctest() {
    scripts/in-sandbox.sh "$@" --output-on-failure -j "$jobs" </dev/null
}

echo "== tests with no label, without a display or a private network"
run_ctest --bare ctest --test-dir build -LE .

echo "== tests with a label, and the end-to-end tests, in the sandbox"
run_ctest ctest --test-dir build -L .

echo "== under AddressSanitizer and UndefinedBehaviorSanitizer: tests with no label, without a display or a private network"
run_ctest --bare ctest --test-dir build-asan -LE .

echo "== under AddressSanitizer and UndefinedBehaviorSanitizer: tests with a label but the end-to-end tests, in the sandbox"
run_ctest ctest --test-dir build-asan -L . -LE e2e

echo "== fuzzers"
scripts/fuzz.sh 30
