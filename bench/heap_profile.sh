#!/usr/bin/env bash
# Heap of the game over a scripted match, recorded with heaptrack.
#
# The game runs as the server under heaptrack, against the Python client peer of
# bench/compare_frames.py (a soldier walking, three bullets in flight, clock requests), with
# its own soldier walking to and fro and the left button held (three shots a second), for a
# measured stretch of SECONDS (default 60) after the setup. Then the window is closed as its
# close button does. The recording is read back to tell:
#   - the heap over time, second by second, from the role prompt on;
#   - whether it grows over the steady part of the match: the heap 10 s after the first frame
#     (under heaptrack the start-up is much slower than without) against the highest heap after that, and the slope of a straight line through
#     the per-second heap over the steady part;
#   - allocations and frees per second (and per frame) in the steady part;
#   - heaptrack's own summary and the call sites that allocate most often.
# Figures only: the script fails only when it cannot run at all.
#
# Usage, from the project root (after scripts/build.sh build):
#     bench/heap_profile.sh [OUTDIR] [SECONDS]        (OUTDIR defaults to build/heap)
# BUILD=dir selects another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/heap}
seconds=${2:-60}
build=${BUILD:-build}
mkdir -p "$out"
rm -f "$out"/game.zst "$out"/game.*.zst "$out"/run.json

command -v heaptrack >/dev/null || { echo "heaptrack is not installed (apt-get install heaptrack)"; exit 2; }
command -v zstd >/dev/null || { echo "zstd is not installed"; exit 2; }

/usr/bin/python3 -m bench.compare_frames --build "$build" --only game --rounds 1 \
    --seconds "$seconds" --warmup 0 --startups 0 --json "$out/run.json" \
    --game-prefix "heaptrack -o $out/game" >"$out/driver.txt" 2>&1 || {
    cat "$out/driver.txt"; exit 1; }

data=$(ls "$out"/game*.zst | head -n 1)
echo "recording: $data"
heaptrack_print -f "$data" -a -n 8 -s 2 >"$out/allocators.txt" 2>/dev/null || true

/usr/bin/python3 - "$data" "$out/run.json" <<'PY'
import json, statistics, subprocess, sys

data, run_file = sys.argv[1], sys.argv[2]
run = json.load(open(run_file))["runs"][0]
# Times of the driver (monotonic) relative to the start of the recording (~ the shim's load).
zero = run.get("t_load", run["t_spawn"])
role = run["t_role"] - zero
start = run.get("t_first", run["t_role"]) - zero  # the match starts with its first frame
w0, w1 = (t - zero for t in run["t_window"])
close = run["t_close"] - zero

sizes, now_ms = [], 0
heap = 0
seconds = {}  # second -> [allocs, frees, heap at end, max heap, rss pages]
peak = (0, 0)
stream = subprocess.Popen(["zstd", "-dc", data], stdout=subprocess.PIPE, text=True,
                          errors="replace")
for line in stream.stdout:
    kind = line[:1]
    if kind == "+":
        size = sizes[int(line[2:], 16)]
        heap += size
        s = seconds.setdefault(now_ms // 1000, [0, 0, 0, 0, 0])
        s[0] += 1
        s[3] = max(s[3], heap)
        if heap > peak[0]:
            peak = (heap, now_ms)
    elif kind == "-":
        heap -= sizes[int(line[2:], 16)]
        seconds.setdefault(now_ms // 1000, [0, 0, 0, 0, 0])[1] += 1
    elif kind == "a":
        sizes.append(int(line.split()[1], 16))
    elif kind == "c":
        now_ms = int(line[2:], 16)
        s = seconds.setdefault(now_ms // 1000, [0, 0, 0, 0, 0])
        s[2] = heap
        s[3] = max(s[3], heap)
    elif kind == "R":
        seconds.setdefault(now_ms // 1000, [0, 0, 0, 0, 0])[4] = int(line[2:], 16)
stream.wait()

steady_from = start + 10
steady = [k for k in sorted(seconds) if steady_from <= k and k + 1 <= min(w1, close)]
mb = lambda b: b / 1e6
fps = run.get("fps")
print("heap over the match (seconds from the start of the recording; role chosen at %.1f s, "
      "first frame at %.1f s, measured stretch %.1f-%.1f s, window closed at %.1f s):"
      % (role, start, w0, w1, close))
print()
print("| second | heap at end (MB) | highest heap in it (MB) | allocations | frees | RSS (MB) |")
print("|---|---|---|---|---|---|")
for k in sorted(seconds):
    if k % 5 == 0 or k == sorted(seconds)[-1] or k in (int(role), int(start), int(start) + 10):
        a, f, h, m, r = seconds[k]
        print("| %d | %.2f | %.2f | %d | %d | %s |" % (k, mb(h), mb(m), a, f,
                                                   "%.1f" % (r * 4096 / 1e6) if r else "-"))
print()
if steady:
    at10 = seconds[steady[0]][2]
    top = max(seconds[k][3] for k in steady)
    end = seconds[steady[-1]][2]
    xs, ys = steady, [seconds[k][2] for k in steady]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    allocs = [seconds[k][0] for k in steady]
    frees = [seconds[k][1] for k in steady]
    print("| steady part (from 10 s after the first frame to the end of the measured stretch) | value |")
    print("|---|---|")
    print("| seconds | %d (%d-%d s) |" % (len(steady), steady[0], steady[-1] + 1))
    print("| heap at its start | %.3f MB |" % mb(at10))
    print("| highest heap in it | %.3f MB (+%.1f kB over its start) |" % (mb(top), (top - at10) / 1e3))
    print("| heap at its end | %.3f MB (%+.1f kB over its start) |" % (mb(end), (end - at10) / 1e3))
    print("| slope of the heap (least squares, per-second samples) | %+.2f kB/min |" % (slope * 60 / 1e3))
    print("| highest heap of the whole run | %.3f MB at %.1f s |" % (mb(peak[0]), peak[1] / 1000))
    print("| allocations per second, median (range) | %d (%d-%d) |" % (statistics.median(allocs), min(allocs), max(allocs)))
    print("| frees per second, median | %d |" % statistics.median(frees))
    if fps:
        print("| frames per second under heaptrack | %.1f |" % fps)
        print("| allocations per frame | %.1f |" % (statistics.median(allocs) / fps))
PY
echo
echo "heaptrack's summary:"
grep -E "^(total runtime|calls to allocation|temporary memory|peak heap|peak RSS|total memory leaked)" "$out/allocators.txt" || true
echo
echo "call sites by number of allocations: $out/allocators.txt"
