#!/usr/bin/env bash
# `orvane router list` (table and JSON) with 1,000, 10,000 and 100,000
# routers from the development server on loopback, next to curl fetching the
# same two URLs and curl piped into jq producing the same table; then the
# peak memory of orvane against the size of the response.
# Usage: bench/router_list.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orvane orvane-devserver >/dev/null

work=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill "$pid"; rm -rf "$work"' EXIT
export HOME=$work

jq_table='["ID","NAME","PLATFORM","MGMT IP","ACTIVE"], ["--","----","--------","-------","------"],
  (.[] | [.id[0:8], .name, .platform, .management_ip, (if .is_active then "yes" else "no" end)]) | @tsv'

for n in 1000 10000 100000; do
  "$build/orvane-devserver" --http 127.0.0.1:0 --https off --quiet --routers "$n" >"$work/server.out" &
  pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  url=$(sed -n 's/^listening \(http:.*\)/\1/p' "$work/server.out")
  key=$(sed -n 's/^api-key //p' "$work/server.out")
  org=$("$build/orvane" org list -o json --server "$url" --token "$key" --org acme |
        awk -F'"' '/"id":/ {id = $4} /"slug": "acme"/ {print id}')
  routers="$url/api/v1/orgs/$org/routers/?org_id=$org"
  auth="Authorization: Bearer $key"
  bytes=$(curl -s -H "$auth" "$routers" | wc -c)
  echo "== $n routers ($bytes bytes)"
  hyperfine -N --warmup 3 --runs 20 --export-markdown "$work/r$n.md" \
    "curl -s -H '$auth' $url/api/v1/orgs/ $routers -o /dev/null -o /dev/null" \
    "$build/orvane router list --server $url --token $key --org acme" \
    "$build/orvane router list -o json --server $url --token $key --org acme" \
    >/dev/null
  hyperfine --warmup 2 --runs 10 \
    "curl -s -H '$auth' '$routers' | jq -r '$jq_table' | column -t -s \$'\\t'" >>"$work/r$n.md" 2>&1 || true
  cat "$work/r$n.md"
  for format in table json; do
    kib=$( { /usr/bin/time -f "%M" "$build/orvane" router list -o "$format" \
             --server "$url" --token "$key" --org acme >/dev/null; } 2>&1 )
    awk -v f="$format" -v k="$kib" -v b="$bytes" \
      'BEGIN { printf "peak RSS of orvane router list -o %s: %d KiB, %.2fx the response\n", f, k, k * 1024 / b }'
  done
  kib=$( { /usr/bin/time -f "%M" sh -c "curl -s -H '$auth' '$routers' | jq -r '$jq_table' >/dev/null"; } 2>&1 )
  echo "peak RSS of the largest process of curl | jq: $kib KiB"
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
done
