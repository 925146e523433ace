#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests headless, printing each step as it goes.
#
#   ./test.sh          every test, each once: the unit and integration tests, the end-to-end
#                      tests of the real binary (network trouble, the home router, a sanitizer
#                      soak), the unit and integration tests again under AddressSanitizer and
#                      UndefinedBehaviorSanitizer (a build of their own), and the datagram
#                      fuzzers for a short while
#   ./test.sh quick    the edit-test loop: builds build/ and runs the tests that need neither a
#                      display nor a private network (a minute or two once built)
#
# The tests with no label need neither a display nor a private network and show it by running
# without either; the "display" and "netns" tests run in one sandbox (scripts/in-sandbox.sh: a
# private network namespace with its own X server); each end-to-end test makes a sandbox of its
# own. Every part writes a log under build/test-logs/ as well. CONTRIBUTING.md says how to run
# one test of any kind.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-all}
case "$mode" in
    all | quick) ;;
    *) echo "usage: ./test.sh [quick]" >&2; exit 2 ;;
esac

started=$SECONDS
say() { printf '== %s [%dm%02ds]\n' "$*" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }
# Prefixes each line of a part's output with its name, writes it to its log too, and keeps
# going line by line so that parts side by side show their progress as it comes.
label() { sed -u "s/^/$1 | /" | tee -a "$logs/$1.log"; }

scripts/deps.sh
logs=build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log

if [ "$mode" = quick ]; then
    say "build (build/)"
    BUILD_QUIET=1 scripts/build.sh build 2>&1 | label build
    say "tests with no label, without a display or a private network"
    scripts/in-sandbox.sh --bare ctest --test-dir build -LE . -j "$(nproc)" \
        --output-on-failure </dev/null 2>&1 | label unit
    say "quick tests passed"
    exit 0
fi

say "build (build/ and build-asan/ side by side)"
status=0
( BUILD_QUIET=1 scripts/build.sh build 2>&1 | label build ) &
build=$!
( BUILD_QUIET=1 scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON \
    -DGRAVELOCK_BENCH=OFF 2>&1 | label asan ) &
asan=$!
wait "$build" || status=1
wait "$asan" || status=1
[ "$status" -eq 0 ] || { say "build failed"; exit 1; }

run_ctest() {
    scripts/in-sandbox.sh "$@" --output-on-failure -j "$(nproc)" </dev/null
}

end_to_end() {
    ctest --test-dir build -L e2e -j 2 --output-on-failure </dev/null
}

others() {
    echo "tests with no label, without a display or a private network"
    run_ctest --bare ctest --test-dir build -LE .
    echo "tests with the label display or netns, in the sandbox"
    run_ctest ctest --test-dir build -L . -LE e2e
    echo "under the sanitizers: tests with no label"
    run_ctest --bare ctest --test-dir build-asan -LE .
    echo "under the sanitizers: tests with the label display or netns, in the sandbox"
    run_ctest ctest --test-dir build-asan -L . -LE e2e
    echo "fuzzers"
    scripts/fuzz.sh 30
}

# The end-to-end tests, two at a time (each in a sandbox of its own), side by side with
# everything else: they wait on what they watch, with margins that a busy 2-core machine meets.
failed=()
say "the end-to-end tests, two at a time, beside everything else"
# Each part in the background and waited for, so that set -e holds inside it (it does not in
# a "||" list), and in a subshell of its own around its pipeline, so that its status is the
# pipeline's (pipefail), not only that of its last command.
( ( set -e; end_to_end ) 2>&1 | label e2e ) &
e2e=$!
( ( set -e; others ) 2>&1 | label others ) &
rest=$!
wait "$rest" || failed+=("everything else")
say "everything else is done"
wait "$e2e" || failed+=("the end-to-end tests")
if [ ${#failed[@]} -ne 0 ]; then
    say "FAILED: ${failed[*]} (see above, or $logs/)"
    exit 1
fi
say "every test passed"
