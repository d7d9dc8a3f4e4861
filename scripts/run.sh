#!/usr/bin/env bash
# The main job: serves the built sample content with the content server on a free loopback port
# and runs the game against it. Without a headset or window the game plays the whole campaign
# headless with the auto player, in a fresh data folder (set GILDRAVE_RUN_DATA to keep one across
# runs: the campaign then goes on where it stopped). Extra arguments go to the game. The programs of a
# cross build run through GILDRAVE_EMULATOR (e.g. "qemu-aarch64 -L build-arm64/sysroot").
set -euo pipefail
build=${1:-build}
shift || true
root="$build/content-root"
[ -f "$root/modeldb.json" ] || { echo "run: no content root at $root (build first)" >&2; exit 1; }
data=${GILDRAVE_RUN_DATA:-$(mktemp -d)}
mkdir -p "$data"

# A kept data folder keeps its content server address: the stored catalogues name the server they
# came from (their refresh address and bundle addresses), so the next run serves on the same port.
port=0
portFile="$data/content-server-port"
[ -n "${GILDRAVE_RUN_DATA:-}" ] && [ -f "$portFile" ] && port=$(cat "$portFile")

log=$(mktemp)
emulator=()
read -r -a emulator <<< "${GILDRAVE_EMULATOR:-}"
"${emulator[@]}" "$build/services/content_server/gildrave-content-server" --root "$root" --listen "127.0.0.1:$port" --data "$data/content-server" --quiet > "$log" 2>&1 &
server=$!
cleanup() {
  kill $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  rm -f "$log"
  [ -n "${GILDRAVE_RUN_DATA:-}" ] || rm -rf "$data"
}
trap cleanup EXIT
url=""
for _ in $(seq 1 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" | head -n 1 || true)
  [ -n "$url" ] && break
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "run: the content server did not start" >&2
  [ "$port" != 0 ] && echo "run: port $port of the previous run may be taken; free it or remove $portFile" >&2
  cat "$log" >&2
  exit 1
fi
[ -n "${GILDRAVE_RUN_DATA:-}" ] && echo "${url##*:}" > "$portFile"
echo "run: content server at $url"
"${emulator[@]}" "$build/apps/gildrave/gildrave" --content-url="$url" --data-dir="$data" --puzzles=0 "$@"
