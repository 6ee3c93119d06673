#!/usr/bin/env bash
# Runtime costs that do not show in one program's own work, side by side for several builds of
# the toolchain (e.g. an older one first):
#   start-up: hello.kp (prints one line) and the given programs, each executable run RUNS
#     times after 3 warm-up runs, in turns (one run of each, then again), so that a change in
#     the machine's load hits every build alike; wall time and CPU time (the program and wine's
#     own process, not the wine server), medians and quartiles;
#   text_bytes.kp: a loop over every byte of a text of 32 KiB, 256 KiB and 1 MiB with len and
#     s{i}, which is linear only when both take constant time (a build taking longer than 60 s
#     is stopped and shown as "timeout"; SIZES="12 15 17" in the environment sets the doublings
#     of 8 bytes to run).
# Usage: runtime_bench.sh [-r RUNS] BIN_DIR... [-- PROGRAM.kp...]
# Needs wine and python3. Leave the machine idle meanwhile.
set -euo pipefail
RUNS=30
if [ "${1:-}" = -r ]; then RUNS=$2; shift 2; fi
BINS=(); PROGS=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do BINS+=("$(cd "$1" && pwd)"); shift; done
[ "${1:-}" = -- ] && shift && PROGS=("$@")
[ ${#BINS[@]} -gt 0 ] || { echo "usage: runtime_bench.sh [-r RUNS] BIN_DIR... [-- PROGRAM.kp...]" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
# Programs run in the wine prefix the first build's tools use (unless WINEPREFIX is set).
export WINEPREFIX=${WINEPREFIX:-${BINS[0]}/wine}
export TEMP="$OUT/tmp" WINEDEBUG=-all; mkdir -p "$TEMP"
printf 'start [\n    kplog("hello"):\n]\n' > "$OUT/hello.kp"
names=(hello); for p in "${PROGS[@]}"; do cp "$p" "$OUT/"; names+=("$(basename "$p" .kp)"); done
cp "$HERE/text_bytes.kp" "$OUT/"
cmds=()
for i in "${!BINS[@]}"; do
  mkdir -p "$OUT/b$i"
  for n in "${names[@]}" text_bytes; do
    cp "$OUT/$n.kp" "$OUT/b$i/"
    echo "$OUT/b$i/$n.kp" | "${BINS[$i]}/kelpac" > "$OUT/b$i/$n.log" 2>&1 || { echo "build failed: ${BINS[$i]} $n" >&2; exit 1; }
  done
  for n in "${names[@]}"; do cmds+=("wine $OUT/b$i/$n.exe"); done
done
echo "start-up (b0, b1, ...: ${BINS[*]})"
python3 - "$RUNS" "$OUT" "${cmds[@]}" <<'PY'
import resource, statistics, subprocess, sys, time
runs, out, cmds = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
for cmd in cmds:
    for _ in range(3):
        run(cmd)
times = {cmd: [] for cmd in cmds}
for _ in range(runs):
    for cmd in cmds:
        times[cmd].append(run(cmd))
def spread(values):
    v = sorted(values); n = len(v)
    return "%6.1f (%5.1f .. %5.1f)" % (1000 * statistics.median(v), 1000 * v[n // 4], 1000 * v[(3 * n) // 4])
print("  %-28s %-26s %s" % ("ms: median (quartiles)", "wall", "cpu"))
for cmd in cmds:
    print("  %-28s %-26s %s" % (cmd.replace(out + "/", ""), spread(w for w, _ in times[cmd]),
                                spread(c for _, c in times[cmd])))
PY
echo "text_bytes (seconds for 32 KiB, 256 KiB, 1 MiB)"
for i in "${!BINS[@]}"; do
  line="  b$i"
  for d in ${SIZES:-12 15 17}; do
    s=$( { /usr/bin/time -f %e timeout 60 wine "$OUT/b$i/text_bytes.exe" "$d" > /dev/null; } 2>&1 | tail -1 ) || s=timeout
    line="$line  $s"
  done
  echo "$line"
done
