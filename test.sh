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
#   ./test.sh one PATTERN
#                      every test whose name matches PATTERN (a CTest regular expression, as
#                      in ctest -R), of any kind, each in the setting it needs, in build/ and,
#                      once it has been built, in build-asan/ too; builds what they need first
#
# The tests with no label need neither a display nor a private network and show it by running
# without either; the "display" and "netns" tests run in one sandbox (scripts/in-sandbox.sh: a
# private network namespace with its own X server); each end-to-end test makes a sandbox of its
# own. The builds make the warnings of SFML's set errors where the set is given (the option
# GRAVELOCK_WERROR, CONTRIBUTING.md). Every part writes a log under build/test-logs/ as well;
# a run that fails ends with the list of every test that failed. CONTRIBUTING.md says how to
# run one test of any kind.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-all}
usage="usage: ./test.sh [quick | one PATTERN]"
case "$mode" in
    all | quick) ;;
    one) [ $# -eq 2 ] && [ -n "$2" ] || { echo "$usage" >&2; exit 2; } ;;
    *) echo "$usage" >&2; exit 2 ;;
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
# Every part that fails writes what failed here, one line each ("PART: TEST (Failed)"), so that
# the end of the run lists it all together.
failures=$logs/failures
rm -f "$failures"
jobs=$(scripts/jobs.sh)

# The tests that a part's output names as failed: ctest's list at its end, or the lines our
# own scripts mark with "== failed: ".
failed_in() {
    sed -n -E -e '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]+[0-9]+ - (.*)$/\1/p' \
        -e 's/^== failed: (.*)$/\1/p' "$1"
}

# Runs one part of the tests, its output shown as it comes; on failure writes what failed (or
# the part's name, when its output names nothing) to $failures and returns 1.
part() {
    local name=$1 out status
    shift
    echo "$name"
    out=$(mktemp)
    status=0
    "$@" 2>&1 | tee "$out" || status=$?
    if [ "$status" -ne 0 ]; then
        local named
        named=$(failed_in "$out")
        if [ -n "$named" ]; then
            printf '%s\n' "$named" | sed "s/^/$name: /" >>"$failures"
        else
            echo "$name (status $status)" >>"$failures"
        fi
    fi
    rm -f "$out"
    return "$status"
}

# The list of what failed, at the very end of the output, and the status 1.
report_failures() {
    say "FAILED: $(wc -l <"$failures") (the logs are in $logs/)"
    sed 's/^/    /' "$failures"
    exit 1
}

if [ "$mode" = quick ]; then
    say "build (build/)"
    BUILD_QUIET=1 scripts/build.sh build -DGRAVELOCK_WERROR=ON 2>&1 | label build ||
        { echo "the build of build/" >>"$failures"; report_failures; }
    say "tests with no label, without a display or a private network"
    part "tests with no label" scripts/in-sandbox.sh --bare ctest --test-dir build -LE . \
        -j "$jobs" --output-on-failure </dev/null 2>&1 | label unit || true
    [ -s "$failures" ] && report_failures
    say "quick tests passed"
    exit 0
fi

# How many tests of build folder $1 match PATTERN $2, with the label options after.
matching() {
    local dir=$1 pattern=$2
    shift 2
    ctest --test-dir "$dir" -N -R "$pattern" "$@" | sed -n -E 's/^Total Tests: ([0-9]+)$/\1/p'
}

if [ "$mode" = one ]; then
    pattern=$2
    say "build (build/)"
    BUILD_QUIET=1 scripts/build.sh build 2>&1 | label build ||
        { echo "the build of build/" >>"$failures"; report_failures; }
    # The sanitizer build once it exists, and whenever a matching end-to-end test runs its
    # binary (the sanitizer soak).
    asan=""
    if [ -f build-asan/.configured ] ||
        ctest --test-dir build -N -V -L e2e -R "$pattern" | grep -q 'build-asan/'; then
        asan=build-asan
        say "build (build-asan/)"
        BUILD_QUIET=1 scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON \
            -DGRAVELOCK_BENCH=OFF 2>&1 | label asan ||
            { echo "the build of build-asan/ (the sanitizers)" >>"$failures"; report_failures; }
    fi
    ran=0
    one_part() { # NAME COUNT COMMAND...
        local name=$1 count=$2
        shift 2
        [ "$count" -gt 0 ] || return 0
        ran=$((ran + count))
        say "$name: $count"
        part "$name" "$@" </dev/null 2>&1 | label one || true
    }
    one_part "tests with no label" "$(matching build "$pattern" -LE .)" \
        scripts/in-sandbox.sh --bare ctest --test-dir build -LE . -R "$pattern" \
        --output-on-failure -j "$jobs"
    one_part "display and netns tests" "$(matching build "$pattern" -L . -LE e2e)" \
        scripts/in-sandbox.sh ctest --test-dir build -L . -LE e2e -R "$pattern" \
        --output-on-failure -j "$jobs"
    one_part "end-to-end tests" "$(matching build "$pattern" -L e2e)" \
        ctest --test-dir build -L e2e -R "$pattern" -j 2 --output-on-failure
    if [ -n "$asan" ]; then
        one_part "under the sanitizers: tests with no label" \
            "$(matching build-asan "$pattern" -LE .)" \
            scripts/in-sandbox.sh --bare ctest --test-dir build-asan -LE . -R "$pattern" \
            --output-on-failure -j "$jobs"
        one_part "under the sanitizers: display and netns tests" \
            "$(matching build-asan "$pattern" -L . -LE e2e)" \
            scripts/in-sandbox.sh ctest --test-dir build-asan -L . -LE e2e -R "$pattern" \
            --output-on-failure -j "$jobs"
    fi
    if [ "$ran" -eq 0 ]; then
        say "no test's name matches '$pattern' (ctest --test-dir build -N lists them)"
        exit 2
    fi
    [ -s "$failures" ] && report_failures
    say "the $ran tests that match '$pattern' passed"
    exit 0
fi

say "build (build/ and build-asan/ side by side)"
export BUILD_JOBS
BUILD_JOBS=$(scripts/jobs.sh 2)
( BUILD_QUIET=1 scripts/build.sh build -DGRAVELOCK_WERROR=ON 2>&1 | label build ) &
build=$!
( BUILD_QUIET=1 scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DGRAVELOCK_SANITIZE=ON \
    -DGRAVELOCK_BENCH=OFF -DGRAVELOCK_WERROR=ON 2>&1 | label asan ) &
asan=$!
wait "$build" || echo "the build of build/" >>"$failures"
wait "$asan" || echo "the build of build-asan/ (the sanitizers)" >>"$failures"
[ -s "$failures" ] && report_failures
# Each test program lists its tests when ctest first reads a build folder after a build; read
# both once here, so that the parts side by side never list them at once (one would read a list
# that the other is still writing).
for dir in build build-asan; do
    ctest --test-dir "$dir" -N >/dev/null ||
        { echo "the list of tests in $dir/" >>"$failures"; report_failures; }
done

in_sandbox() {
    scripts/in-sandbox.sh "$@" --output-on-failure -j "$jobs" </dev/null
}

others() {
    local status=0
    part "tests with no label" in_sandbox --bare ctest --test-dir build -LE . || status=1
    part "display and netns tests" in_sandbox ctest --test-dir build -L . -LE e2e || status=1
    part "under the sanitizers: tests with no label" \
        in_sandbox --bare ctest --test-dir build-asan -LE . || status=1
    part "under the sanitizers: display and netns tests" \
        in_sandbox ctest --test-dir build-asan -L . -LE e2e || status=1
    part "fuzzers" scripts/fuzz.sh 30 || status=1
    return "$status"
}

# The end-to-end tests, two at a time (each in a sandbox of its own), side by side with
# everything else: they wait on what they watch, with margins that a busy 2-core machine meets.
say "the end-to-end tests, two at a time, beside everything else"
( part "end-to-end tests" ctest --test-dir build -L e2e -j 2 --output-on-failure </dev/null \
    2>&1 | label e2e ) &
e2e=$!
( others 2>&1 | label others ) &
rest=$!
wait "$rest" || true
say "everything else is done"
wait "$e2e" || true
[ -s "$failures" ] && report_failures
say "every test passed"
