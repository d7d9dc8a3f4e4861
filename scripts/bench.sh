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
# The rooms' puzzle where 10% of the datagrams are lost (a network namespace of its own).
echo "== rooms_with_loss"
bash "$(dirname "$0")/../bench/rooms/rooms_with_loss.sh" "$build" || status=1
# The content server beside nginx (wrk), in the same run.
echo "== content_vs_nginx"
bash "$(dirname "$0")/../bench/services/content_vs_nginx.sh" "$build" || status=1
exit $status
