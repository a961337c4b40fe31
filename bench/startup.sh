#!/usr/bin/env bash
# Start-up cost of orvane next to /bin/true and curl --version (hyperfine).
# Usage: bench/startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvane >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home hyperfine -N --warmup 20 --runs 300 \
  --export-markdown "$build/startup.md" \
  '/bin/true' \
  'curl --version' \
  "$build/orvane version" \
  "$build/orvane --help"
