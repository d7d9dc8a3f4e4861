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
# The content server beside nginx (wrk), in the same run.
echo "== content_vs_nginx"
bash "$(dirname "$0")/../bench/services/content_vs_nginx.sh" "$build" || status=1
exit $status
