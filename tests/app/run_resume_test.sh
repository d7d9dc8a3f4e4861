#!/usr/bin/env bash
# make run with a kept data folder (GILDRAVE_RUN_DATA): a second run goes on with the campaign where
# the first one stopped, against a content server that is started anew.
set -euo pipefail
source_dir=$1
build_dir=$2
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
for run in 1 2; do
  if ! GILDRAVE_RUN_DATA="$data" bash "$source_dir/scripts/run.sh" "$build_dir" --puzzles=1 > "$data/run$run.log" 2>&1; then
    echo "run $run failed:"; cat "$data/run$run.log"; exit 1
  fi
done
profile="$data/Gildrave/profiledb.json"
completions=$(grep -c '"puzzleId"' "$profile" || true)
# Two openings and two completions, of two different puzzles.
[ "$completions" -eq 4 ] || { echo "expected two opened and completed puzzles in $profile:"; cat "$profile"; exit 1; }
[ "$(grep -o '"puzzleId": "[^"]*"' "$profile" | sort -u | wc -l)" -eq 2 ] || { cat "$profile"; exit 1; }
echo "run_resume_test: the second run went on with the next puzzle"

# The rest of the campaign, then a run with nothing left: a finished campaign is no error.
for run in 3 4; do
  if ! GILDRAVE_RUN_DATA="$data" bash "$source_dir/scripts/run.sh" "$build_dir" --puzzles=0 > "$data/run$run.log" 2>&1; then
    echo "run $run failed:"; cat "$data/run$run.log"; exit 1
  fi
done
grep -q "0 of 0 puzzles solved; the campaign is complete" "$data/run4.log" || { cat "$data/run4.log"; exit 1; }
echo "run_resume_test: with the campaign finished the game still starts and ends well"
