#!/usr/bin/env bash
# Queueing deployments for a whole organisation on the development server
# (loopback HTTP), 1,000 and 10,000 routers:
#   - `orvane deploy --all --yes --parallel 8`;
#   - the floor: `curl --parallel --parallel-max 8` sending the same
#     generation requests (same URL, headers and bodies, from a --config
#     file with one entry per router);
#   - the other anchor: a shell loop of one `orvane deploy <id>` per router,
#     run on a sample of SAMPLE routers and scaled up to the whole fleet.
# orvane and curl are timed in turn (bench/interleave.py). Then, for orvane
# alone: the connections it opens (connect calls under strace), the
# requests the server logs, and the peak memory (/usr/bin/time).
# Usage: bench/fleet_deploy.sh [build-dir]
# Environment: ROUNDS (default 5), SAMPLE (default 200), SIZES (default
# "1000 10000").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-5}
sample=${SAMPLE:-200}
sizes=${SIZES:-"1000 10000"}
orvane=$(realpath "$build/orvane")
devserver=$(realpath "$build/orvane-devserver")
key=orvk_fleetbench0123456789abcdef

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# Starts the development server with `$1` generated routers and an access
# log in $work/log.$1; sets $url.
start_server() {
  local routers=$1 port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  ORVANE_DEV_API_KEY=$key "$devserver" --http "127.0.0.1:$port" --https off --routers "$routers" \
    --job-step-ms 600000 >"$work/banner.$routers" 2>"$work/log.$routers" &
  pids+=($!)
  url="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    grep -q ready "$work/banner.$routers" 2>/dev/null && return
    sleep 0.1
  done
  echo "devserver did not start" >&2
  exit 1
}

# The org's ID and the IDs of its active routers (one a line, in $work/ids).
fleet_ids() {
  org=$(curl -s -H "Authorization: Bearer $key" "$url/api/v1/orgs/" |
    python3 -c 'import json,sys; print([o["id"] for o in json.load(sys.stdin) if o["slug"]=="acme"][0])')
  curl -s -H "Authorization: Bearer $key" "$url/api/v1/orgs/$org/routers/?org_id=$org" |
    python3 -c 'import json,sys; [print(r["id"]) for r in json.load(sys.stdin) if r.get("is_active")]' >"$work/ids"
}

# The curl --config file: the generation request of every router.
curl_config() {
  python3 - "$url" "$org" "$key" "$work/ids" >"$work/curl.cfg" <<'EOF'
import json, sys
url, org, key, ids = sys.argv[1:]
for rid in open(ids).read().split():
    body = json.dumps({"operation_type": "deploy_policy", "router_id": rid}, separators=(",", ":"))
    print(f'url = "{url}/api/v1/artifacts/generate?org_id={org}"')
    print(f'header = "Authorization: Bearer {key}"')
    print('header = "Content-Type: application/json"')
    print(f'data = {json.dumps(body)}')
    print('output = "/dev/null"')
    print("next")
EOF
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (other builds may be running)"
for n in $sizes; do
  start_server "$n"
  fleet_ids
  curl_config
  count=$(wc -l <"$work/ids")
  echo
  echo "## $n generated routers: $count active routers of the org deployed"
  deploy="$orvane deploy --all --yes --parallel 8 --server $url --token $key --org $org"
  floor="curl -s --parallel --parallel-max 8 --config $work/curl.cfg"
  python3 bench/interleave.py --rounds "$rounds" --warmup 1 --json "$work/times.$n.json" "$floor" "$deploy"

  # The shell loop, on a sample.
  head -n "$sample" "$work/ids" >"$work/sample"
  started=$(date +%s.%N)
  while read -r id; do
    "$orvane" deploy "$id" --server "$url" --token "$key" --org "$org" >/dev/null
  done <"$work/sample"
  ended=$(date +%s.%N)
  python3 - "$started" "$ended" "$sample" "$count" "$work/times.$n.json" <<'EOF'
import json, sys
started, ended, sample, count, times = sys.argv[1:]
per = (float(ended) - float(started)) / int(sample)
t = json.load(open(times))
floor_ms, orvane_ms = t["medians_ms"]
loop_ms = per * int(count) * 1000
print(f"shell loop: {per*1000:.1f} ms per router over a sample of {sample}; "
      f"estimated {loop_ms/1000:.1f} s for {count} routers")
print(f"| routers | curl floor | orvane --parallel 8 | ratio to floor | shell loop (est.) | loop / orvane |")
print(f"| {count} | {floor_ms:.0f} ms | {orvane_ms:.0f} ms | {t['ratios'][1]:.2f} | {loop_ms/1000:.1f} s | {loop_ms/orvane_ms:.0f}x |")
EOF

  # Connections, requests and memory of one more orvane run.
  logged=$(stat -c %s "$work/log.$n")
  strace -f -qq -e trace=connect -o "$work/strace" $deploy >/dev/null 2>&1
  connects=$(grep -c "sin_port=htons(${url##*:})" "$work/strace" || true)
  sleep 0.2
  tail -c +$((logged + 1)) "$work/log.$n" >"$work/run.log"
  lists=$(grep -c '/routers/' "$work/run.log" || true)
  generations=$(grep -c '/artifacts/generate' "$work/run.log" || true)
  others=$(grep -vc -e '/routers/' -e '/artifacts/generate' "$work/run.log" || true)
  peak=$(/usr/bin/time -f %M $deploy 2>&1 >/dev/null | tail -1)
  echo "connections: $connects; requests: $lists router list, $generations generations, $others others; peak memory: $((peak / 1024)) MB"
done
