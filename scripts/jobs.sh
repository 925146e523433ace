#!/usr/bin/env bash
# How many jobs a build or a test run takes side by side: one a core, but no more than the free
# memory holds at 512 MB a job (the largest compile with the sanitizers and a display test under
# them each take about 350 MB), so that a machine of many cores and little memory does not run
# out. Usage: scripts/jobs.sh [SHARES], for SHARES such runs side by side.
set -euo pipefail
shares=${1:-1}
cores=$(nproc)
free_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
by_memory=$((${free_mb:-0} / 512 / shares))
jobs=$((by_memory < cores ? by_memory : cores))
echo $((jobs > 0 ? jobs : 1))
