#!/usr/bin/env bash
# Builds the game and starts one copy from the project root, where it finds resources/; the
# arguments go to the game (./run.sh --server, ./run.sh --join ADDRESS). The first build takes a
# few minutes and shows its progress; later ones rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
BUILD_TARGETS=gravelock BUILD_QUIET=1 scripts/build.sh build
exec ./build/gravelock "$@"
