#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: unit and integration tests,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers for a
# short while.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

echo "== build"
scripts/build.sh build

echo "== tests"
scripts/in-sandbox.sh ctest --test-dir build --output-on-failure -j "$(nproc)" </dev/null
