#!/usr/bin/env bash
# The main job: runs the game. Until the whole game exists this runs the headless demo world.
set -euo pipefail
build=${1:-build}
shift || true
exec "$build/apps/gildrave/gildrave" "$@"
