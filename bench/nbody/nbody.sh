#!/usr/bin/env bash
# n-body with sqrt: nbody.kp built with BIN_DIR/kelpac against nbody.c built with gcc -O2,
# same output checked, then timed (hyperfine medians; the Kelpa time includes starting the
# program under wine). Usage: nbody.sh BIN_DIR [STEPS] [RUNS]
set -euo pipefail
BIN=$(cd "${1:?usage: nbody.sh BIN_DIR [STEPS] [RUNS]}" && pwd); STEPS=${2:-5000000}; RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
export TEMP="$OUT/tmp" WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$BIN/wine}; mkdir -p "$TEMP"
cp "$HERE/nbody.kp" "$HERE/nbody.c" "$OUT/"
gcc -O2 -o "$OUT/nbody.O2" "$OUT/nbody.c" -lm
echo "$OUT/nbody.kp" | "$BIN/kelpac" > "$OUT/build.txt" 2>&1 || { cat "$OUT/build.txt"; exit 1; }
want=$("$OUT/nbody.O2" "$STEPS"); got=$(wine "$OUT/nbody.exe" "$STEPS" | tr -d '\r')
[ "$got" = "$want" ] || { echo "different output: $got / $want"; exit 1; }
echo "$got"
hyperfine -N -w 1 -r "$RUNS" "wine $OUT/nbody.exe $STEPS" "$OUT/nbody.O2 $STEPS" --export-json "$OUT/t.json" > /dev/null 2>&1
python3 - "$OUT/t.json" <<'PY'
import json, sys
m = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print("kelpa %.3fs  gcc -O2 %.3fs  ratio %.2fx" % (m[0], m[1], m[0] / m[1]))
PY
