#!/usr/bin/env bash
# scripts/build.sh builds in a folder whose earlier configure failed or was stopped half-way
# (a cache but no build system), and in one whose configure went through.
# Usage: tests/tools/build_script.sh SCRATCH_FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"
# What a configure that stopped after writing its cache leaves behind.
echo "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" >"$scratch/CMakeCache.txt"
for attempt in "after a stopped configure" "once configured"; do
    if ! BUILD_TARGETS=wm_close scripts/build.sh "$scratch" -DGRAVELOCK_BENCH=OFF \
            >"$scratch.log" 2>&1; then
        cat "$scratch.log"
        echo "FAILED: scripts/build.sh did not build $attempt"
        exit 1
    fi
    [ -x "$scratch/tests/wm_close" ] || { echo "FAILED: no wm_close built $attempt"; exit 1; }
done
rm -rf "$scratch" "$scratch.log"
echo "scripts/build.sh built after a stopped configure and once configured"
