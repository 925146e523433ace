#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless, each once: unit and
# integration tests and the end-to-end tests of the real binary (network trouble and a
# sanitizer soak included); the unit and integration tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (a build of their own); and the datagram fuzzers for a short
# while. The tests with no label need neither a display nor a private network and show it by
# running without either; the "display" and "netns" tests run in one sandbox
# (scripts/in-sandbox.sh: a private network namespace with its own X server); each end-to-end
# test makes a sandbox of its own. The audio and sanitizer settings are the sandbox's, also
# for the runs with --bare.
#
# The two builds run side by side; then the end-to-end tests (one at a time), and after them
# everything else (the tests without a display, the sanitizer runs, the fuzzers). Each part
# writes its log under build/test-logs/ and prints it when it ends.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)

echo "== build (build/ and build-asan/ side by side)"
scripts/build.sh build &
build=$!
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON \
    -DGRAVELOCK_BENCH=OFF &
asan=$!
status=0
wait "$build" || status=1
wait "$asan" || status=1
[ "$status" -eq 0 ] || { echo "build failed" >&2; exit 1; }

run_ctest() {
    scripts/in-sandbox.sh "$@" --output-on-failure -j "$jobs" </dev/null
}

end_to_end() {
    echo "== end-to-end tests, each in a sandbox of its own, one at a time"
    ctest --test-dir build -L e2e --output-on-failure </dev/null
}

everything_else() {
    echo "== tests with no label, without a display or a private network"
    run_ctest --bare ctest --test-dir build -LE .
    echo "== tests with the label display or netns, in the sandbox"
    run_ctest ctest --test-dir build -L . -LE e2e
    echo "== under AddressSanitizer and UndefinedBehaviorSanitizer: tests with no label," \
         "without a display or a private network"
    run_ctest --bare ctest --test-dir build-asan -LE .
    echo "== under AddressSanitizer and UndefinedBehaviorSanitizer: tests with the label" \
         "display or netns, in the sandbox"
    run_ctest ctest --test-dir build-asan -L . -LE e2e
    echo "== fuzzers"
    scripts/fuzz.sh 30
}

logs=build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log
# The end-to-end tests watch real windows at their frame rate and time what they see, so they
# run first, alone and one at a time: beside the sanitizer runs and the fuzzers' build, or
# beside each other, a 2-core machine held their copies up for long enough to fail checks that
# a player's machine passes.
echo "== the end-to-end tests ($logs/e2e.log), then everything else ($logs/others.log)"
failed=()
# In the background and waited for, so that set -e holds inside (it does not in a "||" list).
( set -e; end_to_end ) >"$logs/e2e.log" 2>&1 &
wait "$!" || failed+=("the end-to-end tests")
cat "$logs/e2e.log"
( set -e; everything_else ) >"$logs/others.log" 2>&1 &
wait "$!" || failed+=("everything else")
cat "$logs/others.log"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]} (see above, or $logs/)" >&2
    exit 1
fi
echo "== every test passed"
