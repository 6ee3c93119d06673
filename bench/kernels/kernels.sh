#!/usr/bin/env bash
# Times the kernels of this folder (tree, perm, sort) and, given a folder of programs that
# hold NAME.kp and NAME.c side by side (such as ../shared/bench), those too, against the same
# programs in C built with gcc -O0 and -O2, in one hyperfine run per program; with BEFORE set
# to another BIN_DIR, that build's program is timed in the same run. Output is checked first.
# Prints wall medians and, as the fairer figure on a busy machine, CPU seconds (user + system).
# Usage: [BEFORE=OLD_BIN_DIR] kernels.sh BIN_DIR [RUNS] [NAMES...]
#   NAMES  kernels of this folder, or paths of .kp files with a .c beside them
set -euo pipefail
BIN=$(cd "${1:?usage: [BEFORE=OLD_BIN_DIR] kernels.sh BIN_DIR [RUNS] [NAMES...]}" && pwd)
RUNS=${2:-5}; shift $(( $# >= 2 ? 2 : 1 ))
HERE=$(cd "$(dirname "$0")" && pwd)
NAMES=${*:-tree perm sort}
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
export TEMP="$OUT/tmp" WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$BIN/wine}; mkdir -p "$TEMP"
builds=("$BIN"); [ -n "${BEFORE:-}" ] && builds=("$(cd "$BEFORE" && pwd)" "$BIN")
printf '%-10s %-6s' bench what; [ ${#builds[@]} -eq 2 ] && printf ' %9s' before
printf ' %9s %9s %9s %8s %8s\n' kelpa gcc-O0 gcc-O2 "k/O0" "k/O2"
for name in $NAMES; do
  kp=$name; [ -f "$kp" ] || kp="$HERE/$name.kp"; b=$(basename "$kp" .kp); c="${kp%.kp}.c"
  gcc -O0 -o "$OUT/$b.O0" "$c" -lm; gcc -O2 -o "$OUT/$b.O2" "$c" -lm
  want=$("$OUT/$b.O2"); cmds=(); ok=1
  for k in "${!builds[@]}"; do
    mkdir -p "$OUT/$k"; cp "$kp" "$OUT/$k/"
    if ! echo "$OUT/$k/$b.kp" | "${builds[$k]}/kelpac" > "$OUT/$k/build.txt" 2>&1; then
      printf '%-10s build failed with %s\n' "$b" "${builds[$k]}"; ok=0; break
    fi
    got=$(wine "$OUT/$k/$b.exe" 2>&1 | tr -d '\r' || true)
    if [ "$got" != "$want" ]; then printf '%-10s WRONG OUTPUT: %s\n' "$b" "$got"; ok=0; break; fi
    cmds+=("wine $OUT/$k/$b.exe")
  done
  [ $ok -eq 1 ] || continue
  hyperfine -N -w 1 -r "$RUNS" "${cmds[@]}" "$OUT/$b.O0" "$OUT/$b.O2" --export-json "$OUT/$b.json" > /dev/null 2>&1
  python3 - "$OUT/$b.json" "$b" <<'PY'
import json, sys
rs = json.load(open(sys.argv[1]))["results"]
for what, pick in (("wall", lambda r: r["median"]), ("cpu", lambda r: r["user"] + r["system"])):
    m = [pick(r) for r in rs]
    cols = " ".join("%8.3fs" % v for v in m)
    print("%-10s %-6s %s %7.2fx %7.2fx" % (sys.argv[2], what, cols, m[-3] / m[-2], m[-3] / m[-1]))
PY
done
