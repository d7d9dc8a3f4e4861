#!/usr/bin/env bash
# Runs every benchmark program that the build produced (bench/*/), one after another.
set -euo pipefail
build=${1:-build}
echo "bench: $(nproc) cores"
status=0
for exe in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true || status=1
done
exit $status
