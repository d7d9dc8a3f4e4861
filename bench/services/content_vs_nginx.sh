#!/usr/bin/env bash
# The content server beside nginx in the same run: both serve the built content root on
# loopback, and wrk (64 connections) asks each for a catalogue and for the largest bundle, with
# the servers on every core and then pinned to two (taskset -c 0,1; wrk on other cores).
#
#   bench/services/content_vs_nginx.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
root="$build/content-root"
server="$build/services/content_server/gildrave-content-server"
for tool in wrk nginx taskset; do
  command -v "$tool" > /dev/null || { echo "content_vs_nginx: $tool is not installed (make bench installs it)" >&2; exit 1; }
done
[ -f "$root/modeldb.json" ] || { echo "content_vs_nginx: no content root at $root" >&2; exit 1; }
bundle=$(find "$root/bundles" -name '*.glb' -printf '%s %P\n' | sort -n | tail -n 1 | cut -d' ' -f2)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# $1: cores for the servers ("all" or a taskset list), $2: worker count
start_servers() {
  local pin=() workers=$2
  [ "$1" != all ] && pin=(taskset -c "$1")
  nginx_port=$(free_port)
  content_port=$(free_port)
  cat > "$work/nginx.conf" << CONF
daemon off;
user root;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  types { application/json json; model/gltf-binary glb; }
  server { listen 127.0.0.1:$nginx_port; root $root; }
}
CONF
  "${pin[@]}" nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" &
  pids+=($!)
  "${pin[@]}" "$server" --root "$root" --listen "127.0.0.1:$content_port" --data "$work/data" --threads "$workers" \
    --quiet > "$work/content.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    curl -sf "http://127.0.0.1:$nginx_port/modeldb.json" > /dev/null 2>&1 &&
      curl -sf "http://127.0.0.1:$content_port/modeldb.json" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "content_vs_nginx: the servers did not start" >&2
  cat "$work/content.log" "$work/nginx-error.log" >&2
  exit 1
}
stop_servers() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  pids=()
}

# Requests per second that wrk reaches on the URL.
rate() {
  local wrk_pin=()
  [ "$1" != all ] && wrk_pin=(taskset -c 2-"$(($(nproc) - 1))")
  "${wrk_pin[@]}" wrk -t 4 -c 64 -d "${seconds}s" "$2" | awk '/Requests\/sec/ { print $2 }'
}

echo "content_vs_nginx: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); wrk 64 connections, ${seconds} s each"
printf '%-6s %-28s %14s %14s %8s\n' cores file nginx_req_s content_req_s ratio
for cores in all 0,1; do
  workers=$(nproc)
  [ "$cores" != all ] && workers=2
  start_servers "$cores" "$workers"
  for file in modeldb.json cutdb.json "bundles/$bundle"; do
    n=$(rate "$cores" "http://127.0.0.1:$nginx_port/$file")
    c=$(rate "$cores" "http://127.0.0.1:$content_port/$file")
    label=$file
    [ "$file" = "bundles/$bundle" ] && label="bundle $(($(stat -c %s "$root/$file") / 1024)) KB"
    printf '%-6s %-28s %14s %14s %8s\n' "$([ "$cores" = all ] && nproc || echo 2)" "$label" "$n" "$c" \
      "$(awk -v n="$n" -v c="$c" 'BEGIN { printf "%.2f", c / n }')"
  done
  stop_servers
done

# Slowloris: 1,000 connections that send half a request and wait (from 127.0.0.2 to .6, within
# the per-address limit), while a new client asks for the catalogue 50 times.
start_servers all "$(nproc)"
python3 - "$content_port" << 'PY'
import socket, statistics, sys, time, urllib.request
port = int(sys.argv[1])
held = []
for i in range(1000):
    s = socket.socket()
    s.bind((f"127.0.0.{2 + i // 200}", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /modeldb.json HTTP/1.1\r\nHost: x\r\nX-Slow: ")
    held.append(s)
times = []
for _ in range(50):
    start = time.perf_counter()
    urllib.request.urlopen(f"http://127.0.0.1:{port}/modeldb.json").read()
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print(f"slowloris: 1000 held connections; a new client's catalogue in median {statistics.median(times):.1f} ms, "
      f"p95 {times[int(len(times) * 0.95)]:.1f} ms, worst {times[-1]:.1f} ms")
PY
stop_servers
