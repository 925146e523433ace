#!/usr/bin/env bash
# Builds the game and starts one copy from the project root, where it finds resources/; the
# arguments go to the game (./run.sh --server, ./run.sh --join ADDRESS).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh build >/dev/null
exec ./build/gravelock "$@"
