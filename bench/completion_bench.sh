#!/usr/bin/env bash
# Times a live-name completion the way a shell runs it on Tab: a fresh
# `orvane __complete router show ''` process against the development server
# on loopback, with the organisation given by slug (so both requests, the
# organisation list and the router list, are made). Process start included.
#
# Usage: bench/completion_bench.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  where orvane and orvane-devserver were built (default: build)
#   RUNS       number of timed runs (default: 100)
set -euo pipefail

build=${1:-build}
runs=${2:-100}
orvane=$build/orvane
devserver=$build/orvane-devserver
for program in "$orvane" "$devserver"; do
    [[ -x $program ]] || { echo "completion_bench: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$devserver" --http 127.0.0.1:0 --https off --quiet >"$work/banner" 2>/dev/null &
server_pid=$!
for _ in $(seq 300); do
    grep -qx ready "$work/banner" 2>/dev/null && break
    sleep 0.1
done
url=$(sed -n 's/^listening \(http:\/\/.*\)$/\1/p' "$work/banner")
key=$(sed -n 's/^api-key //p' "$work/banner")
[[ -n $url && -n $key ]] || { echo "completion_bench: the development server did not start" >&2; exit 1; }

export HOME=$work/home
mkdir -p -m 700 "$HOME/.config/orvane"
printf 'server: "%s"\ntoken: "%s"\norg: "acme"\n' "$url" "$key" >"$HOME/.config/orvane/config.yaml"
chmod 600 "$HOME/.config/orvane/config.yaml"

answer=$("$orvane" __complete router show '')
if [[ $answer != *fra-edge-01* || $answer != *$'\n':4 ]]; then
    echo "completion_bench: unexpected answer:" >&2
    echo "$answer" >&2
    exit 1
fi

# EPOCHREALTIME (microseconds) keeps clock readings free of extra processes.
for _ in $(seq "$runs"); do
    start=${EPOCHREALTIME/[.,]/}
    "$orvane" __complete router show '' >/dev/null
    end=${EPOCHREALTIME/[.,]/}
    echo $((end - start))
done | sort -n >"$work/times"

median=$(awk '{ t[NR] = $1 } END { if (NR % 2) print t[(NR + 1) / 2]; else print (t[NR / 2] + t[NR / 2 + 1]) / 2 }' "$work/times")
min=$(head -n1 "$work/times")
max=$(tail -n1 "$work/times")
awk -v median="$median" -v min="$min" -v max="$max" -v runs="$runs" 'BEGIN {
    printf "orvane __complete router show (live, 2 requests): median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
        median / 1000, min / 1000, max / 1000, runs
}'
