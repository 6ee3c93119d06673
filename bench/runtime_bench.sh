#!/usr/bin/env bash
# Runtime costs that do not show in one program's own work, side by side for several builds of
# the toolchain (e.g. an older one first):
#   start-up: hello.kp (prints one line) and the given programs, timed with hyperfine
#     (median and spread over RUNS runs each, after 3 warm-up runs);
#   text_bytes.kp: a loop over every byte of a text of 32 KiB, 256 KiB and 1 MiB with len and
#     s{i}, which is linear only when both take constant time (a build taking longer than 60 s
#     is stopped and shown as "timeout").
# Usage: runtime_bench.sh [-r RUNS] BIN_DIR... [-- PROGRAM.kp...]
# Needs wine and hyperfine (apt-get install -y hyperfine). Leave the machine idle meanwhile.
set -euo pipefail
RUNS=30
if [ "${1:-}" = -r ]; then RUNS=$2; shift 2; fi
BINS=(); PROGS=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do BINS+=("$(cd "$1" && pwd)"); shift; done
[ "${1:-}" = -- ] && shift && PROGS=("$@")
[ ${#BINS[@]} -gt 0 ] || { echo "usage: runtime_bench.sh [-r RUNS] BIN_DIR... [-- PROGRAM.kp...]" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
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
echo "start-up (build: ${BINS[*]})"
hyperfine -N -w 3 -r "$RUNS" "${cmds[@]}" --export-json "$OUT/startup.json" > /dev/null 2>&1
python3 - "$OUT/startup.json" "$OUT" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    t = sorted(r["times"]); n = len(t)
    print("  %-40s median %6.1f ms  (quartiles %5.1f .. %5.1f)" % (
        r["command"].replace(sys.argv[2] + "/", ""), 1000 * statistics.median(t),
        1000 * t[n // 4], 1000 * t[(3 * n) // 4]))
PY
echo "text_bytes (seconds for 32 KiB, 256 KiB, 1 MiB)"
for i in "${!BINS[@]}"; do
  line="  b$i"
  for d in 12 15 17; do
    s=$( { /usr/bin/time -f %e timeout 60 wine "$OUT/b$i/text_bytes.exe" "$d" > /dev/null; } 2>&1 | tail -1 ) || s=timeout
    line="$line  $s"
  done
  echo "$line"
done
