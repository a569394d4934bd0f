#!/usr/bin/env bash
# Runs every benchmark that `make bench` built, then the page benchmarks (node, headless Chromium).
set -euo pipefail
build=${1:-build}
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== ${b##*/bench_}"
  "$b"
done
for js in bench/*/*.bench.mjs; do
  [ -f "$js" ] || continue
  echo "== $(basename "$(dirname "$js")")"
  QUIBRA_BUILD="$PWD/$build" node "$js"
done
