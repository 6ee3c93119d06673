#!/usr/bin/env bash
# Byte-by-byte text work: textgen.kp built with BIN_DIR/kelpac against textgen.c built with
# gcc -O0 and -O2, the same output checked, then timed side by side (hyperfine medians; the
# Kelpa time includes starting the program under wine).
# Usage: textgen.sh BIN_DIR [LETTERS] [RUNS]   (needs gcc, hyperfine, wine; leave the machine idle)
set -euo pipefail
BIN=$(cd "${1:?usage: textgen.sh BIN_DIR [LETTERS] [RUNS]}" && pwd); N=${2:-2000000}; RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
export TEMP="$OUT/tmp" WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$BIN/wine}; mkdir -p "$TEMP"
cp "$HERE/textgen.kp" "$HERE/textgen.c" "$OUT/"
gcc -O0 -o "$OUT/textgen.O0" "$OUT/textgen.c"
gcc -O2 -o "$OUT/textgen.O2" "$OUT/textgen.c"
echo "$OUT/textgen.kp" | "$BIN/kelpac" > "$OUT/build.txt" 2>&1 || { cat "$OUT/build.txt"; exit 1; }
want=$("$OUT/textgen.O2" "$N"); got=$(wine "$OUT/textgen.exe" "$N" | tr -d '\r')
[ "$got" = "$want" ] || { echo "different output: $got / $want"; exit 1; }
echo "$got"
hyperfine -N -w 1 -r "$RUNS" "wine $OUT/textgen.exe $N" "$OUT/textgen.O0 $N" "$OUT/textgen.O2 $N" \
  --export-json "$OUT/t.json" > /dev/null 2>&1
python3 - "$OUT/t.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
m = [x["median"] for x in r]
cpu = [x["user"] + x["system"] for x in r]
print("kelpa %.3fs  gcc -O0 %.3fs  gcc -O2 %.3fs  k/O0 %.2fx  k/O2 %.2fx" % (m[0], m[1], m[2], m[0] / m[1], m[0] / m[2]))
print("cpu   %.3fs  gcc -O0 %.3fs  gcc -O2 %.3fs  k/O0 %.2fx  k/O2 %.2fx" % (cpu[0], cpu[1], cpu[2], cpu[0] / cpu[1], cpu[0] / cpu[2]))
PY
