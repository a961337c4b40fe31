#!/usr/bin/env bash
# The format stage of `orvane router list` (table and JSON) at 10,000 and
# 100,000 routers from the development server, its generated ones and the
# varied ones of bench/router_data.py (DATA="generated varied" by default): the instructions it runs
# (callgrind, steady on a busy machine) and its ORVANE_TIMING figure (best
# of RUNS runs). Given a second orvane binary (an older build), that is
# measured too and both outputs must be byte-identical.
# Usage: bench/list_format.sh [build-dir] [baseline-orvane]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
baseline=${2:-}
runs=${RUNS:-5}
[[ -n "$baseline" ]] && baseline=$(realpath "$baseline")
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orvane orvane-devserver >/dev/null
orvane=$(realpath "$build/orvane")

work=$(mktemp -d)
dev=
trap '[[ -n $dev ]] && kill "$dev" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work

# Instructions run inside printList, the whole format stage.
format_instructions() {  # binary, then arguments
  local bin=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --toggle-collect='*cmd::printList*' \
    "$bin" "$@" >/dev/null 2>"$work/cg.err"
  sed -n 's/^summary: //p' "$work/cg.out"
}

best_format_ms() {  # binary, then arguments
  local bin=$1; shift
  for _ in $(seq "$runs"); do
    ORVANE_TIMING=1 "$bin" "$@" 2>&1 >/dev/null | sed -n 's/.*format \([0-9.]*\) ms.*/\1/p'
  done | sort -n | head -1
}

read -r -a datasets <<<"${DATA:-generated varied}"
printf '| routers | data | output | build | instructions | format (best of %s) |\n|---|---|---|---|---|---|\n' "$runs"
for data in "${datasets[@]}"; do for n in 10000 100000; do
  if [[ $data == varied ]]; then
    python3 bench/router_data.py --routers "$n" "$work/routers.json"
    list=(--router-list "$work/routers.json")
  else
    list=(--routers "$n")
  fi
  "$build/orvane-devserver" --http 127.0.0.1:0 --https off --quiet "${list[@]}" >"$work/dev.out" &
  dev=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/dev.out" 2>/dev/null && break; sleep 0.1; done
  url=$(sed -n 's/^listening \(http:.*\)/\1/p' "$work/dev.out")
  key=$(sed -n 's/^api-key //p' "$work/dev.out")
  for format in table json; do
    args=(router list -o "$format" --server "$url" --token "$key" --org acme)
    for bin in "$orvane" ${baseline:+"$baseline"}; do
      who=new
      [[ "$bin" == "$baseline" ]] && who=baseline
      printf '| %d | %s | %s | %s | %s | %s ms |\n' "$n" "$data" "$format" "$who" \
        "$(format_instructions "$bin" "${args[@]}")" \
        "$(best_format_ms "$bin" "${args[@]}")"
    done
    if [[ -n "$baseline" ]]; then
      if cmp -s <("$orvane" "${args[@]}" 2>&1) <("$baseline" "${args[@]}" 2>&1); then
        echo "same bytes as the baseline: $format, $n $data routers" >&2
      else
        echo "DIFFERENT from the baseline: $format, $n $data routers" >&2
      fi
    fi
  done
  kill "$dev"; wait "$dev" 2>/dev/null || true
  dev=
done; done
