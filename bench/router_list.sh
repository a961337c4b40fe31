#!/usr/bin/env bash
# `orvane router list` (table and JSON) next to curl fetching the same bytes
# over loopback from a static nginx:
#   - 1,000, 10,000 and 100,000 routers, over HTTP with an org slug (the org
#     list, then the routers: two requests for both programs) and over mutual
#     TLS with an org ID (one request);
#   - peak memory against the size of the response;
#   - lists of 1,000,000 and 10,000,000 empty objects with -o json;
#   - start-up: `orvane version` next to `curl --version`.
# Two data sets: the development server's generated routers (uniform: ASCII
# names of one shape, IPv4 addresses) and bench/router_data.py's varied ones
# (names outside ASCII, escapes, IPv6, unknown members, other orders).
# Each orvane run reports its stages (ORVANE_TIMING). Given a second orvane
# binary (an older build), that runs side by side and every table and JSON
# output of the two must be byte-identical.
# With JQ_ONLY=1 only the --jq row runs: `router list --jq '.[].name'` next
# to the same `-o json` run and to `curl | jq -r '.[].name'`, in turn.
# Usage: bench/router_list.sh [build-dir] [baseline-orvane]
# Environment: RUNS (hyperfine runs, default 20), ROUNDS (rounds of curl,
# table and JSON timed in turn by bench/interleave.py, which the machine's
# drift meets alike; default 60, 0 for none), SKIP_10M=1 (no 10,000,000
# case: it needs several GB with older builds), DATA (the data sets:
# "generated varied" by default), SIZES (default "1000 10000 100000").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
baseline=${2:-}
runs=${RUNS:-20}
rounds=${ROUNDS:-60}
[[ -n "$baseline" ]] && baseline=$(realpath "$baseline")

scripts/install-deps
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
command -v jq >/dev/null || need+=(jq)
if ((${#need[@]})); then
  $( ((EUID)) && echo sudo) apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orvane orvane-devserver >/dev/null
orvane=$(realpath "$build/orvane")

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
org_uuid() { printf '00000000-0000-4000-8000-%012d' "$1"; }
# The organisation of a data set's list of n routers, and its slug.
data_org() { [[ $1 == varied ]] && printf '00000000-0000-4000-9000-%012d' "$2" || org_uuid "$2"; }
data_slug() { [[ $1 == varied ]] && echo "v$2" || echo "r$2"; }

# ---- data: router lists from the development server, empty-object lists
www=$work/www
mkdir -p "$www/api/v1/orgs"
read -r -a sizes <<<"${SIZES:-1000 10000 100000}"
read -r -a datasets <<<"${DATA:-generated varied}"
orgs=()
for n in "${sizes[@]}"; do
  if [[ " ${datasets[*]} " == *" varied "* ]]; then
    org=$(data_org varied "$n")
    mkdir -p "$www/api/v1/orgs/$org/routers"
    python3 bench/router_data.py --routers "$n" --org-id "$org" "$www/api/v1/orgs/$org/routers/index.json"
    orgs+=("{\"id\":\"$org\",\"name\":\"Varied $n\",\"slug\":\"v$n\",\"plan_tier\":\"pro\",\"created_at\":\"2026-01-01T00:00:00Z\"}")
  fi
  [[ " ${datasets[*]} " == *" generated "* ]] || continue
  "$build/orvane-devserver" --http 127.0.0.1:0 --https off --quiet --routers "$n" >"$work/dev.out" &
  dev=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/dev.out" 2>/dev/null && break; sleep 0.1; done
  url=$(sed -n 's/^listening \(http:.*\)/\1/p' "$work/dev.out")
  key=$(sed -n 's/^api-key //p' "$work/dev.out")
  devorg=$(curl -sf -H "Authorization: Bearer $key" "$url/api/v1/orgs/" |
           jq -r '.[] | select(.slug == "acme") | .id')
  mkdir -p "$www/api/v1/orgs/$(org_uuid "$n")/routers"
  curl -sf -H "Authorization: Bearer $key" "$url/api/v1/orgs/$devorg/routers/?org_id=$devorg" \
    >"$www/api/v1/orgs/$(org_uuid "$n")/routers/index.json"
  kill "$dev"; wait "$dev" 2>/dev/null || true
  orgs+=("{\"id\":\"$(org_uuid "$n")\",\"name\":\"Routers $n\",\"slug\":\"r$n\",\"plan_tier\":\"pro\",\"created_at\":\"2026-01-01T00:00:00Z\"}")
done
empties=(1000000)
[[ "${SKIP_10M:-}" == 1 ]] || empties+=(10000000)
for n in "${empties[@]}"; do
  mkdir -p "$www/api/v1/orgs/$(org_uuid "$n")/routers"
  python3 -c "import sys; sys.stdout.write('[' + ','.join(['{}'] * $n) + ']')" \
    >"$www/api/v1/orgs/$(org_uuid "$n")/routers/index.json"
done
(IFS=,; echo "[${orgs[*]}]") >"$www/api/v1/orgs/index.json"

# ---- certificates: a CA, the server's and the client's
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
for who in server client; do
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=bench-$who" \
    -keyout "$pki/$who.key" -out "$pki/$who.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/$who.ext"
  openssl x509 -req -in "$pki/$who.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/$who.ext" -out "$pki/$who.crt" 2>/dev/null
done

# ---- nginx: plain HTTP and mutual TLS on loopback, the same files
http_port=$(free_port)
tls_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
$( ((EUID)) || echo 'user root;')
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  default_type application/json;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$http_port;
    root $www;
    index index.json;
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $pki/server.crt;
    ssl_certificate_key $pki/server.key;
    ssl_client_certificate $pki/ca.crt;
    ssl_verify_client on;
    root $www;
    index index.json;
  }
}
EOF
/usr/sbin/nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$http_port/api/v1/orgs/" >/dev/null && break; sleep 0.1; done

http=http://127.0.0.1:$http_port
https=https://127.0.0.1:$tls_port
auth="Authorization: Bearer orvk_bench"
curl_tls="--cert $pki/client.crt --key $pki/client.key --cacert $pki/ca.crt"

# Homes: one with no configuration (flags only, plain HTTP), one per size
# enrolled for mutual TLS with the organisation's ID configured.
mkdir -p "$work/home-http"
mtls_home() {  # the organisation's ID
  local org=$1 home=$work/home-mtls-$1
  if [[ ! -d $home ]]; then
    mkdir -p "$home/.config/orvane"
    chmod 700 "$home/.config/orvane"
    cp "$pki/client.crt" "$home/.config/orvane/cli.crt"
    install -m 600 "$pki/client.key" "$home/.config/orvane/cli.key"
    cp "$pki/ca.crt" "$home/.config/orvane/ca.crt"
    printf 'server: %s\ntoken: orvk_bench\norg: %s\n' "$https" "$org" >"$home/.config/orvane/config.yaml"
    chmod 600 "$home/.config/orvane/config.yaml"
  fi
  echo "$home"
}

summary=$work/summary.tsv
# Median of command index $2 in hyperfine's JSON $1, in milliseconds: a
# shared virtual machine has outliers that a mean would carry.
median_ms() { jq -r ".results[$2].median * 1000" "$1"; }

digest() {
  python3 -c 'import hashlib, sys
h, n = hashlib.sha256(), 0
for block in iter(lambda: sys.stdin.buffer.read(1 << 20), b""):
    h.update(block)
    n += len(block)
print(h.hexdigest(), n)'
}

compare_outputs() {  # label, then the command line after the binary
  local label=$1; shift
  [[ -n "$baseline" ]] || return 0
  local new old  # digest and size of standard output and error together
  new=$({ "$orvane" "$@" 2>&1 || true; } | digest)
  old=$({ "$baseline" "$@" 2>&1 || true; } | digest)
  if [[ "$new" == "$old" ]]; then
    echo "same bytes as the baseline: $label (${new#* } bytes)"
  else
    echo "DIFFERENT from the baseline: $label"
  fi
}

stage_line() {  # the ORVANE_TIMING line of one run
  ORVANE_TIMING=1 "$orvane" "$@" 2>&1 >/dev/null | grep '^timing:' || echo "timing: (not reported)"
}

run_group() {  # data set, size, mode (http|mtls)
  local data=$1 n=$2 mode=$3 fetch args org
  org=$(data_org "$data" "$n")
  if [[ $mode == http ]]; then
    export HOME=$work/home-http
    fetch="curl -s -H '$auth' $http/api/v1/orgs/ '$http/api/v1/orgs/$org/routers/?org_id=$org' -o /dev/null -o /dev/null"
    args="--server $http --token orvk_bench --org $(data_slug "$data" "$n")"
  else
    export HOME=$(mtls_home "$org")
    fetch="curl -s $curl_tls -H '$auth' '$https/api/v1/orgs/$org/routers/?org_id=$org' -o /dev/null"
    args=""
  fi
  local cmds=("$fetch" "$orvane router list $args" "$orvane router list -o json $args")
  [[ -n "$baseline" ]] && cmds+=("$baseline router list $args" "$baseline router list -o json $args")
  local bytes
  bytes=$(wc -c <"$www/api/v1/orgs/$org/routers/index.json")
  echo "== $n routers, $data ($bytes bytes), $mode"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h.json" --export-markdown "$work/h.md" \
    "${cmds[@]}" >/dev/null
  cat "$work/h.md"
  local curl_ms table_ms json_ms old_table=- old_json=-
  curl_ms=$(median_ms "$work/h.json" 0)
  table_ms=$(median_ms "$work/h.json" 1)
  json_ms=$(median_ms "$work/h.json" 2)
  if [[ -n "$baseline" ]]; then
    old_table=$(median_ms "$work/h.json" 3)
    old_json=$(median_ms "$work/h.json" 4)
  fi
  # In turn: the medians, then the table's and JSON's paired ratios to curl
  # with their quartiles.
  local inter=(- - - - - - - - -)
  if ((rounds > 0)); then
    echo "interleaved, $rounds rounds:"
    python3 bench/interleave.py --rounds "$rounds" --json "$work/i.json" "${cmds[@]:0:3}"
    read -r -a inter < <(jq -r '.medians_ms + .ratios[1:] + (.ratio_quartiles[1:] | flatten)
      | map(tostring) | join(" ")' "$work/i.json")
  fi
  # shellcheck disable=SC2086
  {
    echo "table: $(stage_line router list $args)"
    echo "json:  $(stage_line router list -o json $args)"
    compare_outputs "table, $n, $data, $mode" router list $args
    compare_outputs "json, $n, $data, $mode" router list -o json $args
  }
  local table_kib json_kib
  # shellcheck disable=SC2086
  table_kib=$( { /usr/bin/time -f %M "$orvane" router list $args >/dev/null; } 2>&1 | tail -1)
  # shellcheck disable=SC2086
  json_kib=$( { /usr/bin/time -f %M "$orvane" router list -o json $args >/dev/null; } 2>&1 | tail -1)
  local row=("$n" "$data/$mode" "$bytes" "$curl_ms" "$table_ms" "$json_ms" "$old_table" "$old_json" "$table_kib" "$json_kib"
    "${inter[@]}")
  (IFS=$'\t'; echo "${row[*]}") >>"$summary"
}

# The --jq row, over mutual TLS with the org ID (one request): the JSON run,
# the filtered run and curl piped into jq, timed in turn; ratios to the
# JSON run.
jq_summary=$work/jq.tsv
run_jq_group() {  # size
  local n=$1 pipe=$work/curl-jq-$1.sh
  export HOME=$(mtls_home "$(org_uuid "$n")")
  printf '#!/bin/sh\ncurl -s %s -H %q %q | jq -r %q\n' "$curl_tls" "$auth" \
    "$https/api/v1/orgs/$(org_uuid "$n")/routers/?org_id=$(org_uuid "$n")" '.[].name' >"$pipe"
  chmod +x "$pipe"
  cmp <("$pipe") <("$orvane" router list --jq '.[].name') >/dev/null || echo "DIFFERENT names from curl | jq: $n"
  echo "== --jq, $n routers, mtls ($rounds rounds in turn)"
  python3 bench/interleave.py --rounds "$rounds" --json "$work/j.json" \
    "$orvane router list -o json" "$orvane router list --jq .[].name" "$pipe"
  jq -r --arg n "$n" '[$n] + .medians_ms + .ratios[1:] + (.ratio_quartiles[1:] | flatten) | map(tostring) | join("\t")' \
    "$work/j.json" >>"$jq_summary"
}

if [[ "${JQ_ONLY:-}" != 1 ]]; then
for data in "${datasets[@]}"; do
  for n in "${sizes[@]}"; do
    run_group "$data" "$n" http
    run_group "$data" "$n" mtls
  done
done
fi
for n in "${sizes[@]}"; do run_jq_group "$n"; done
echo
echo "== --jq (interleaved medians; ratios to the -o json run in the same round, quartiles in brackets)"
echo "| routers | -o json | --jq '.[].name' | curl \| jq -r | --jq / json (target 1.3x at 1,000) | --jq faster than curl \| jq |"
echo "|---|---|---|---|---|---|"
while IFS=$'\t' read -r n json filtered piped rf rp rf1 rf3 _ _; do
  awk -v n="$n" -v j="$json" -v f="$filtered" -v p="$piped" -v rf="$rf" -v rf1="$rf1" -v rf3="$rf3" '
    BEGIN {
      printf "| %d | %.1f ms | %.1f ms | %.1f ms | %.2fx (%.2f-%.2f) | %s |\n", n, j, f, p, rf, rf1, rf3, f < p ? "yes" : "NO"
    }'
done <"$jq_summary"
[[ "${JQ_ONLY:-}" == 1 ]] && exit 0

# A broken body prints nothing but the error, in both builds: the first
# megabyte of the 100,000-router list, served whole, is a JSON text that
# ends too early.
mkdir -p "$www/api/v1/orgs/$(org_uuid 7)/routers"
head -c 1000000 "$www/api/v1/orgs/$(data_org "${datasets[0]}" "${sizes[-1]}")/routers/index.json" \
  >"$www/api/v1/orgs/$(org_uuid 7)/routers/index.json"
export HOME=$work/home-http
compare_outputs "broken body, table" router list --server "$http" --token orvk_bench --org "$(org_uuid 7)"
compare_outputs "broken body, json" router list -o json --server "$http" --token orvk_bench \
  --org "$(org_uuid 7)"

echo
echo "== empty objects, -o json"
empty_summary=$work/empty.tsv
for n in "${empties[@]}"; do
  bytes=$(wc -c <"$www/api/v1/orgs/$(org_uuid "$n")/routers/index.json")
  for bin in "$orvane" ${baseline:+"$baseline"}; do
    /usr/bin/time -f '%e %M' -o "$work/t" "$bin" router list -o json --server "$http" --token orvk_bench \
      --org "$(org_uuid "$n")" >/dev/null
    read -r secs kib <"$work/t"
    printf '%s\t%s\t%s\t%s\t%s\n' "$n" "$bytes" "$bin" "$secs" "$kib" >>"$empty_summary"
  done
  echo "new build: $(stage_line router list -o json --server "$http" --token orvk_bench --org "$(org_uuid "$n")")"
  compare_outputs "json, $n empty objects" router list -o json --server "$http" --token orvk_bench \
    --org "$(org_uuid "$n")"
done

echo
echo "== start-up"
export HOME=$work/home-http
hyperfine -N --warmup 20 --runs 300 --export-markdown "$work/s.md" 'curl --version' "$orvane version" \
  ${baseline:+"$baseline version"} >/dev/null
cat "$work/s.md"

transport_name() {  # data set/mode
  local name
  [[ ${1#*/} == http ]] && name="HTTP, org slug" || name="mutual TLS, org ID"
  echo "$name, ${1%/*} data"
}
# The most the table and the JSON may take, as a multiple of curl's time.
limits() { case $1 in 1000) echo "1.2 1.2" ;; 10000) echo "1.5 1.5" ;; *) echo "1.5 2" ;; esac; }

echo
echo "== summary (hyperfine: median wall time; ratio to curl fetching the same bytes, whose runs came"
echo "in a block before these: the targets are judged by the paired ratios further down)"
printf '| routers | body | transport | curl | table | json |%s peak RSS table / json |\n' \
  "${baseline:+ baseline table | baseline json |}"
printf '|---|---|---|---|---|---|%s---|\n' "${baseline:+---|---|}"
while IFS=$'\t' read -r n mode bytes curl_ms table_ms json_ms old_table old_json table_kib json_kib _; do
  awk -v n="$n" -v transport="$(transport_name "$mode")" -v b="$bytes" -v c="$curl_ms" -v t="$table_ms" -v j="$json_ms" \
      -v ot="$old_table" -v oj="$old_json" -v tk="$table_kib" -v jk="$json_kib" -v withBase="${baseline:+1}" '
    BEGIN {
      printf "| %d | %.1f MB | %s | %.1f ms | %.1f ms (%.2fx) | %.1f ms (%.2fx) |", n, b / 1e6, transport, c, t, t / c, j, j / c
      if (withBase) printf " %.1f ms (%.2fx) | %.1f ms (%.2fx) |", ot, ot / c, oj, oj / c
      printf " %.1f / %.1f MB (%.2fx / %.2fx the body) |\n", tk / 1024, jk / 1024, tk * 1024 / b, jk * 1024 / b
    }'
done <"$summary"
if ((rounds > 0)); then
  echo
  echo "interleaved ($rounds rounds of the three in turn: medians, and the medians of each round's ratio"
  echo "to curl's time in the same round, with their quartiles; the targets are judged by these):"
  echo "| routers | transport | curl | table | json | target table / json |"
  echo "|---|---|---|---|---|---|"
  while IFS=$'\t' read -r n mode _ _ _ _ _ _ _ _ ic it ij rt rj rt1 rt3 rj1 rj3; do
    read -r table_limit json_limit < <(limits "$n")
    awk -v n="$n" -v transport="$(transport_name "$mode")" -v c="$ic" -v t="$it" -v j="$ij" -v rt="$rt" -v rj="$rj" \
        -v rt1="$rt1" -v rt3="$rt3" -v rj1="$rj1" -v rj3="$rj3" -v tl="$table_limit" -v jl="$json_limit" '
      function verdict(r, limit) { return r <= limit ? "met" : "MISSED" }
      BEGIN {
        printf "| %d | %s | %.1f ms | %.1f ms, %.2fx (%.2f-%.2f) | %.1f ms, %.2fx (%.2f-%.2f) | %sx / %sx: %s / %s |\n",
          n, transport, c, t, rt, rt1, rt3, j, rj, rj1, rj3, tl, jl, verdict(rt, tl), verdict(rj, jl)
      }'
  done <"$summary"
fi
echo
echo "| empty objects | body | build | time | peak RSS |"
echo "|---|---|---|---|---|"
while IFS=$'\t' read -r n bytes bin secs kib; do
  who=new
  [[ "$bin" == "$baseline" ]] && who=baseline
  awk -v n="$n" -v b="$bytes" -v w="$who" -v s="$secs" -v k="$kib" \
    'BEGIN { printf "| %d | %.1f MB | %s | %.2f s | %.0f MB |\n", n, b / 1e6, w, s, k / 1024 }'
done <"$empty_summary"
