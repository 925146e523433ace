#!/usr/bin/env bash
# Soaks the network steps on virtual time (build/tests/soak/soak, see tests/soak/Soak.cpp) for
# the given number of real seconds (default 60), under every network condition in turn, each
# run with a new seed, until the time is up or an invariant breaks. What broke is printed with
# the frame, the condition and the seed, and the command that replays it.
#     scripts/soak.sh 3600            # an hour of real time: thousands of virtual hours
#     scripts/soak.sh 600 --hours 24  # runs of a virtual day each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
hours=4
if [ "${1:-}" = --hours ]; then
    hours=$2
fi
soak=build/tests/soak/soak
[ -x "$soak" ] || scripts/build.sh build >/dev/null
seed=${SOAK_FIRST_SEED:-$(date +%s)}
deadline=$((SECONDS + seconds))
runs=0
while [ "$SECONDS" -lt "$deadline" ]; do
    if ! "$soak" --condition all --hours "$hours" --seed "$seed"; then
        echo "soak: broken after $runs clean runs (see above)"
        exit 1
    fi
    runs=$((runs + 1))
    seed=$((seed + 1))
done
echo "soak: $runs runs of $hours virtual hours under each of the four conditions, nothing broken"
