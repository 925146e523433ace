#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra CMake options after;
# a folder configured before is configured again when its cache lacks one of them).
# BUILD_TARGETS="a b" builds only those targets; BUILD_QUIET=1 shows only the percentage of each
# step instead of make's whole output (warnings and errors still show).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# Whether a folder configured before lacks one of the -DNAME=VALUE options given now (its cache
# holds NAME:TYPE=VALUE), such as -DGRAVELOCK_WERROR=ON from ./test.sh.
lacks_option() {
    local arg name value
    for arg in "$@"; do
        case "$arg" in
            -D*=*) ;;
            *) continue ;;
        esac
        arg=${arg#-D}
        value=${arg#*=}
        name=${arg%%=*}
        name=${name%%:*}
        [ "$(sed -n "s/^$name:[A-Z]*=//p" "$dir/CMakeCache.txt")" = "$value" ] || return 0
    done
    return 1
}
# A configure that failed or was stopped half-way leaves a cache without a build system: the
# marker is written only once a configure has gone through, so such a folder is configured again.
if [ ! -f "$dir/.configured" ]; then
    echo "Configuring $dir"
    mkdir -p "$dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log" >&2; exit 1; }
    touch "$dir/.configured"
elif lacks_option "$@"; then
    # Only what is given changes: the folder keeps the rest of its cache (its build type).
    echo "Configuring $dir again with $*"
    rm "$dir/.configured"
    cmake -S . -B "$dir" "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log" >&2; exit 1; }
    touch "$dir/.configured"
fi
jobs=${BUILD_JOBS:-$(scripts/jobs.sh)}
targets=()
for target in ${BUILD_TARGETS:-}; do
    targets+=(--target "$target")
done
if [ -n "${BUILD_QUIET:-}" ]; then
    # make's "[ 42%] Building CXX object CMakeFiles/x.dir/src/a/B.cpp.o" lines, cut to
    # "[42%] src/a/B.cpp".
    cmake --build "$dir" -j "$jobs" "${targets[@]}" |
        sed -u -n -E 's#^\[ *([0-9]+%)\] (Building|Linking) [A-Z+]+ [a-z ]*(object|executable|library) (.*)$#[\1] \4#p' |
        sed -u -E 's#CMakeFiles/[^/]*\.dir/##; s#\.o$##'
else
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
fi
