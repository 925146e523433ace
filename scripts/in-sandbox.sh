#!/usr/bin/env bash
# Runs a command inside its own network namespace (a private 127.0.0.1 where port 4444 clashes
# with nothing else) and with its own X server, so that everything it starts lives and dies
# together. Usage: scripts/in-sandbox.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${GRAVELOCK_SANDBOXED:-}" != 1 ]; then
    export GRAVELOCK_SANDBOXED=1
    exec unshare -rn "$0" "$@"
fi
ip link set lo up
export ALSOFT_DRIVERS=null
exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" "$@"
