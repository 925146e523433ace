#!/usr/bin/env bash
# In the sanitizer build, the leak checker still reports a leak of ours in a display test with
# the driver kept loaded and tests/lsan.supp in force, and reports nothing of the driver's.
# Run in the sandbox (its display and sanitizer settings). Usage: planted_leak.sh PROGRAM
set -uo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" >"$out" 2>&1
status=$?
if [ "$status" -ne 0 ] || grep -q LeakSanitizer "$out"; then
    cat "$out"
    echo "FAILED: without a planted leak the display test ends with status $status"
    exit 1
fi
GRAVELOCK_PLANT_LEAK=1 "$program" >"$out" 2>&1
status=$?
# The report names the leaked texture and the line of ours that made it.
if [ "$status" -eq 0 ] || ! grep -q -E '^Direct leak of [0-9]+ byte' "$out" ||
        ! grep -q 'PlantedLeak.cpp:' "$out"; then
    cat "$out"
    echo "FAILED: the planted leak was not reported (status $status)"
    exit 1
fi
grep -E -A3 '^Direct leak of' "$out"
echo "the planted leak is reported; without it the test passes"
