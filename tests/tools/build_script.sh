#!/usr/bin/env bash
# scripts/build.sh builds in a folder whose earlier configure failed or was stopped half-way
# (a cache but no build system), and in one whose configure went through; given an option that
# such a folder's cache lacks (./test.sh's -DGRAVELOCK_WERROR=ON), it configures it again with
# the option and keeps the rest of its cache.
# Usage: tests/tools/build_script.sh SCRATCH_FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"
# What a configure that stopped after writing its cache leaves behind.
echo "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" >"$scratch/CMakeCache.txt"

build() {
    local attempt=$1
    shift
    if ! BUILD_TARGETS=wm_close scripts/build.sh "$scratch" -DGRAVELOCK_BENCH=OFF "$@" \
            >"$scratch.log" 2>&1; then
        cat "$scratch.log"
        echo "FAILED: scripts/build.sh did not build $attempt"
        exit 1
    fi
    [ -x "$scratch/tests/wm_close" ] || { echo "FAILED: no wm_close built $attempt"; exit 1; }
}
cached() { grep -qx "$1" "$scratch/CMakeCache.txt"; }
# wm_close takes SFML's warning set, and -Werror with GRAVELOCK_WERROR.
werror() { grep -q -- '-Werror .*wm_close\.cpp' "$scratch/compile_commands.json"; }

build "after a stopped configure"
build "once configured"
! werror || { echo "FAILED: -Werror without GRAVELOCK_WERROR"; exit 1; }
build "with an option its cache lacks" -DCMAKE_BUILD_TYPE=Debug
build "with another option its cache lacks" -DGRAVELOCK_WERROR=ON
cached "GRAVELOCK_WERROR:BOOL=ON" || { echo "FAILED: GRAVELOCK_WERROR=ON not configured"; exit 1; }
cached "CMAKE_BUILD_TYPE:STRING=Debug" || { echo "FAILED: the build type was not kept"; exit 1; }
werror || { echo "FAILED: no -Werror with GRAVELOCK_WERROR=ON"; exit 1; }
grep -q "Configuring $scratch again" "$scratch.log" ||
    { echo "FAILED: not configured again"; exit 1; }
build "once configured with it" -DGRAVELOCK_WERROR=ON
! grep -q "Configuring" "$scratch.log" || { echo "FAILED: configured again for nothing"; exit 1; }
rm -rf "$scratch" "$scratch.log"
echo "scripts/build.sh built after a stopped configure, once configured, and configured again" \
    "with an option its cache lacked"
