#!/usr/bin/env bash
# Start-up cost of orvane next to /bin/true and curl --version (hyperfine),
# then, timed in turn (bench/interleave.py, ROUNDS rounds, default 100),
# what loading the libraries costs: an empty program linked with libcurl
# alone, as curl's executable is, and one linked also with the C++
# libraries orvane loads (libstdc++, simdjson, fmt).
# Usage: bench/startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-100}
scripts/install-deps
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvane >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME=$work hyperfine -N --warmup 20 --runs 300 \
  --export-markdown "$build/startup.md" \
  '/bin/true' \
  'curl --version' \
  "$build/orvane version" \
  "$build/orvane --help"
cat "$build/startup.md"

# The C driver, so that the first links libcurl and nothing else: g++ would
# add libstdc++ after it, which --no-as-needed keeps.
echo 'int main(void) { return 0; }' >"$work/empty.c"
gcc -O2 "$work/empty.c" -o "$work/empty-libcurl" -Wl,--no-as-needed -lcurl
g++ -O2 -x c++ "$work/empty.c" -o "$work/empty-libcurl-cxx" -Wl,--no-as-needed -lcurl -lsimdjson -lfmt -lstdc++
echo
echo "in turn, $rounds rounds:"
HOME=$work python3 bench/interleave.py --rounds "$rounds" "$work/empty-libcurl" "$work/empty-libcurl-cxx" \
  'curl --version' "$build/orvane version"
