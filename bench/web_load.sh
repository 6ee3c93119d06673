#!/usr/bin/env bash
# web_load.sh [requests] [port]: examples/demoweb.kp under ApacheBench on 127.0.0.1.
#
# Four runs of `requests` GET /hello requests each (default 2000), every one from a fresh server:
# concurrency 1 and 10, each without and then with a silent client (a connection that sends
# nothing, opened again whenever the server drops it). Keep-alive is off (ab's default), every
# request carries 1 KB of headers, and a failed request is counted while the run goes on (-r).
# For each run: ab's complete and failed requests, the requests the server logged as answered,
# the mean and the 50/99/100 percent latencies in ms, the server's resident memory sampled
# every second (first, highest, last) and whether the server was still up at the end.
#
# Needs the tools built (build/bin; KELPA_BIN overrides), wine, curl and ab (apache2-utils).
set -euo pipefail

requests=${1:-2000}
port=${2:-18080}
here=$(cd "$(dirname "$0")" && pwd)
bin=${KELPA_BIN:-$here/../build/bin}
# The server runs in the wine prefix the tools use themselves (unless WINEPREFIX is set).
export WINEPREFIX=${WINEPREFIX:-$bin/wine}
for tool in ab curl wine "$bin/kelpac"; do
    command -v "$tool" >/dev/null || { echo "web_load: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
silent_pid=""
sampler_pid=""
stop_children() {
    for pid in $sampler_pid $silent_pid $server_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    sampler_pid="" silent_pid="" server_pid=""
}
trap 'stop_children; rm -rf "$work"' EXIT

cp "$here/../examples/demoweb.kp" "$work/"
(cd "$work" && echo "$work/demoweb.kp" | "$bin/kelpac" >"$work/build.log" 2>&1) || {
    cat "$work/build.log" >&2
    exit 1
}
export WINEDEBUG=-all
pad=$(head -c 1000 /dev/zero | tr '\0' 'a')
base="http://127.0.0.1:$port"

# The server's resident memory in KiB (0 once it has ended).
rss() {
    awk '/^VmRSS/ { print $2; found = 1 } END { if (!found) print 0 }' \
        "/proc/$server_pid/status" 2>/dev/null || echo 0
}

run() {
    local concurrency=$1 silent=$2
    wine "$work/demoweb.exe" "$port" >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    curl -s --max-time 10 --retry 30 --retry-delay 1 --retry-connrefused "$base/" >/dev/null
    if [[ $silent == yes ]]; then
        # opens a connection that sends nothing; when the server drops it, opens the next one
        (while exec 3<>"/dev/tcp/127.0.0.1/$port"; do cat <&3 >/dev/null || true; done) \
            2>/dev/null &
        silent_pid=$!
        sleep 0.5
    fi
    (while sleep 1; do rss; done) >"$work/rss" &
    sampler_pid=$!
    ab -q -r -n "$requests" -c "$concurrency" -s 30 -H "X-Pad: $pad" "$base/hello?name=ab" \
        >"$work/ab.out" 2>"$work/ab.err" || true
    local up=no
    curl -s --max-time 10 "$base/" >/dev/null && up=yes
    local last_rss
    last_rss=$(rss)
    kill "$sampler_pid" 2>/dev/null || true
    wait "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
    echo "$last_rss" >>"$work/rss"
    if [[ -n $silent_pid ]]; then
        kill "$silent_pid" 2>/dev/null || true
        wait "$silent_pid" 2>/dev/null || true
        silent_pid=""
    fi
    [[ $up == yes ]] && curl -s --max-time 10 "$base/quit" >/dev/null || true
    sleep 1
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""

    local complete failed mean p50 p99 p100
    complete=$(awk '/^Complete requests/ { print $3 }' "$work/ab.out")
    failed=$(awk '/^Failed requests/ { print $3 }' "$work/ab.out")
    mean=$(awk '/^Time per request.*\(mean\)/ { print $4; exit }' "$work/ab.out")
    p50=$(awk '$1 == "50%" { print $2 }' "$work/ab.out")
    p99=$(awk '$1 == "99%" { print $2 }' "$work/ab.out")
    p100=$(awk '$1 == "100%" { print $2 }' "$work/ab.out")
    local served rss_first rss_max
    served=$(grep -c ' 200.$' "$work/server.out" || true)
    rss_first=$(head -n 1 "$work/rss")
    rss_max=$(sort -n "$work/rss" | tail -n 1)
    printf '%-3s %-6s %8s %8s %8s %8s %6s %6s %6s %9s %9s %9s %s\n' "$concurrency" "$silent" \
        "${complete:-0}" "${failed:--}" "$served" "${mean:--}" "${p50:--}" "${p99:--}" "${p100:--}" \
        "$rss_first" "$rss_max" "$last_rss" "$up"
    if [[ -s $work/ab.err ]]; then sed 's/^/    ab: /' "$work/ab.err"; fi
    if [[ -s $work/server.err ]]; then sed 's/^/    server: /' "$work/server.err"; fi
    echo "    rss samples (KiB): $(tr '\n' ' ' <"$work/rss")"
}

echo "demoweb.kp under ab: $requests requests per run, keep-alive off, 1 KB of headers"
printf '%-3s %-6s %8s %8s %8s %8s %6s %6s %6s %9s %9s %9s %s\n' c silent complete failed \
    served mean_ms p50 p99 p100 rss0_KiB rssmax rsslast up
for concurrency in 1 10; do
    for silent in no yes; do
        run "$concurrency" "$silent"
    done
done
