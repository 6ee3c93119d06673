#!/usr/bin/env bash
# How build time grows with the program, and how long a run waits for wine:
#   build_scaling.sh BIN_DIR [LINES...]        (default: 1000 10000 100000 1000000)
# For each size a program of that many lines is generated (records, functions with loops over
# ranges and lists, conditions, texts built and printed, and a start block that calls every
# function), then the stages are run one by one as kelpac runs them, each timed alone:
# check (kpverify), irgen (kplower, with the source positions kelpac asks for), fold (kpfold),
# emit (kpemit), nasm and link; then kelpac itself, end to end, for sizes up to KELPAC_MAX
# lines (default 100000). Wall seconds, CPU
# seconds (user + system) in brackets. A stage that takes longer than TIMEOUT seconds (default
# 600) is stopped and shown as "timeout"; the later stages of that size are then skipped.
# Last, `kelpa hello.kp` (build and run) is timed right after another run and after 10 s idle
# (IDLE seconds), ROUNDS times each (default 3), medians shown.
# The tools come from BIN_DIR, nasm, lld-link and the import libraries from its
# kelpa_paths.cfg (or PATH and BIN_DIR when it has none); nasm gets the options kelpac gives it.
# Programs run in the wine prefix the tools use (BIN_DIR/wine unless WINEPREFIX is set).
# Needs python3. The machine should be otherwise idle; other work makes the figures noisy.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: build_scaling.sh BIN_DIR [LINES...]" >&2; exit 2; }
BIN=$(cd "$1" && pwd); shift
OUT=$(mktemp -d); trap 'rm -rf "$OUT"' EXIT
export TEMP="$OUT/tmp"; mkdir -p "$TEMP"
export WINEPREFIX=${WINEPREFIX:-$BIN/wine}
python3 - "$BIN" "$OUT" "$@" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time

bin_dir, out = sys.argv[1], sys.argv[2]
sizes = [int(s) for s in sys.argv[3:]] or [1000, 10000, 100000, 1000000]
timeout = float(os.environ.get("TIMEOUT", "600"))
kelpac_max = int(os.environ.get("KELPAC_MAX", "100000"))
rounds = int(os.environ.get("ROUNDS", "3"))
idle = float(os.environ.get("IDLE", "10"))
# The options kelpac gives nasm besides the format and the file names (NASM_OPTIONS= for
# nasm's own default, as kelpac gave it before).
nasm_options = os.environ.get("NASM_OPTIONS", "-Ox").split()

def config():
    values = {}
    try:
        with open(os.path.join(bin_dir, "kelpa_paths.cfg")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if value and key not in values:
                    values[key] = value
    except OSError:
        values = {"NASM": "nasm", "LINK": "lld-link",
                  "MSVCRT": os.path.join(bin_dir, "msvcrt.lib"),
                  "KERNEL32": os.path.join(bin_dir, "kernel32.lib"),
                  "WS2_32": os.path.join(bin_dir, "ws2_32.lib")}
    return values

tools = config()

def group(n):
    """One record and one function (18 lines) named after n."""
    return f"""rec R{n} [
    int count:
    text label:
]
fn f{n}(int a) -> int [
    let R{n} r = R{n}(a + 1, "item {n}"):
    let list xs = {{a, a + {n % 7}, 3}}:
    let int s = 0:
    loop v in xs [
        s = s + v * r.count:
    ]
    loop i in 1 to 4 [
        when i % 2 == 0 [ s = s + i: ] else [ s = s - 1: ]
    ]
    r.label = r.label + " " + s:
    when len(r.label) > 40 [ kplog(r.label): ]
    give s % 1000:
]
"""

def program(lines):
    # 18 lines per group plus one call in the start block; 4 lines around the start block.
    groups = max(1, (lines - 4) // 19)
    parts = [group(n) for n in range(groups)]
    parts.append("start [\n    let int total = 0:\n")
    parts.extend(f"    total = (total + f{n}(total % 10)) % 100000:\n" for n in range(groups))
    parts.append('    kplog("total", total):\n]\n')
    return "".join(parts)

def timed(argv, stdout=subprocess.DEVNULL):
    """(wall, cpu, exit code) of one run; exit code None when it ran out of time."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        err, code = b"", None
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    if code not in (0, None):
        sys.stderr.write(f"{argv[0]} failed ({code}): {err.decode(errors='replace')[:2000]}\n")
    return wall, cpu, code

def tool(name):
    return os.path.join(bin_dir, name)

stages = ["check", "irgen", "fold", "emit", "nasm", "link"]
print(f"{'lines':>8} {'asm lines':>10} " +
      " ".join(f"{s:>13}" for s in stages + ["kelpac"]) + "  (wall s, CPU s in brackets)")
for lines in sizes:
    d = os.path.join(out, str(lines))
    os.makedirs(d)
    src = os.path.join(d, "p.kp")
    with open(src, "w") as f:
        f.write(program(lines))
    ir, opt, asm, obj, exe = (os.path.join(d, "p" + e) for e in
                              (".ir", "_opt.ir", ".asm", ".obj", ".exe"))
    steps = [
        ("check", [tool("kpverify"), src], None),
        ("irgen", [tool("kplower"), "--positions", src], ir),
        ("fold", [tool("kpfold"), ir], opt),
        ("emit", [tool("kpemit"), opt], asm),
        ("nasm", [tools["NASM"], "-f", "win64", *nasm_options, asm, "-o", obj], None),
        ("link", [tools["LINK"], "/subsystem:console", "/entry:kp_start", "/nodefaultlib",
                  "/Brepro", obj, tools["MSVCRT"], tools["KERNEL32"], tools["WS2_32"],
                  "/out:" + exe], None),
    ]
    cells, failed = [], False
    for name, argv, product in steps:
        if failed:
            cells.append("-")
            continue
        if product:
            with open(product, "wb") as f:
                wall, cpu, code = timed(argv, f)
        else:
            wall, cpu, code = timed(argv)
        if code is None:
            cells.append("timeout")
            failed = True
        elif code != 0:
            cells.append("failed")
            failed = True
        else:
            cells.append(f"{wall:.2f} ({cpu:.2f})")
    asm_lines = "-"
    if os.path.exists(asm):
        with open(asm, "rb") as f:
            asm_lines = str(sum(1 for _ in f))
    for path in (ir, opt, asm, obj, exe):
        if os.path.exists(path):
            os.remove(path)
    if lines <= kelpac_max and not failed:
        wall, cpu, code = timed([tool("kelpac"), src, "-o", exe])
        cells.append("timeout" if code is None else
                     "failed" if code != 0 else f"{wall:.2f} ({cpu:.2f})")
    else:
        cells.append("-")
    print(f"{lines:>8} {asm_lines:>10} " + " ".join(f"{c:>13}" for c in cells), flush=True)
    shutil.rmtree(d)

hello = os.path.join(out, "hello.kp")
with open(hello, "w") as f:
    f.write('start [\n    kplog("hello"):\n]\n')
kelpa = [tool("kelpa"), hello]
if timed(kelpa)[2] != 0:
    sys.exit("kelpa hello.kp failed")
after_run, after_idle = [], []
for _ in range(rounds):
    after_run.append(timed(kelpa)[0])
    time.sleep(idle)
    after_idle.append(timed(kelpa)[0])
print(f"kelpa hello.kp: {statistics.median(after_run):.2f} s right after another run, "
      f"{statistics.median(after_idle):.2f} s after {idle:g} s idle "
      f"(medians of {rounds}; all: {' '.join(f'{t:.2f}' for t in after_run)} / "
      f"{' '.join(f'{t:.2f}' for t in after_idle)})")
PY
