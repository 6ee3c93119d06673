#!/usr/bin/env bash
# Time and peak memory of the programs that allocate far more than they keep (memory/*.kp):
# 1,000,000 one-byte appends to a text, and a word count over a generated 10 MB file.
# Usage: memory_bench.sh BIN_DIR [NAMES...]   (BIN_DIR holds kelpac; needs wine and GNU time)
# Peak memory is the largest resident set of the program's process tree (wine included).
set -euo pipefail
BIN=$(cd "${1:?usage: memory_bench.sh BIN_DIR [NAMES...]}" && pwd); shift
NAMES=${*:-append wordcount}
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
export TEMP="$OUT/tmp" WINEDEBUG=-all; mkdir -p "$TEMP"
# Programs run in the wine prefix the tools use themselves (unless WINEPREFIX is set).
export WINEPREFIX=${WINEPREFIX:-$BIN/wine}
# 10 MB of words: 2000 distinct ones, 12 to a line, in a fixed pseudo-random order.
awk 'BEGIN { s = 12345; n = 0; while (n < 10000000) { line = "";
       for (k = 0; k < 12; k++) { s = (s * 1103515245 + 12345) % 2147483648;
         line = line (k ? " " : "") "w" int(s / 65536) % 2000 }
       print line; n += length(line) + 1 } }' > "$OUT/words.txt"
printf '%-10s %10s %12s  %s\n' bench seconds "peak MiB" output
for b in $NAMES; do
  cp "$HERE/memory/$b.kp" "$OUT/"
  if ! echo "$OUT/$b.kp" | "$BIN/kelpac" > "$OUT/$b.build.txt" 2>&1; then
    printf '%-10s build failed\n' "$b"; continue
  fi
  args=(); [ "$b" = wordcount ] && args=("$OUT/words.txt")
  /usr/bin/time -f '%e %M' -o "$OUT/$b.time" wine "$OUT/$b.exe" "${args[@]}" > "$OUT/$b.out" 2>&1 || true
  read -r secs kb < "$OUT/$b.time"
  printf '%-10s %10s %12.1f  %s\n' "$b" "$secs" "$(echo "$kb / 1024" | bc -l)" "$(tr -d '\r' < "$OUT/$b.out" | head -c 100)"
done
