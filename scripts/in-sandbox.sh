#!/usr/bin/env bash
# Runs a command in the sandbox: its own network namespace (a private 127.0.0.1 where port
# 4444 clashes with nothing else) with its own X server and the run settings (silent audio,
# the sanitizers' options), so that everything it starts lives and dies together. In a sandbox
# already, runs it there. The sandbox is gravelab's (python3 -m gravelab.sandbox --help).
# Usage: scripts/in-sandbox.sh [--bare] COMMAND [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}"
exec /usr/bin/python3 -m gravelab.sandbox "$@"
