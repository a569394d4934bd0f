#!/usr/bin/env bash
# Runs every benchmark binary that `make bench` built.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== ${b##*/bench_}"
  "$b"
done
