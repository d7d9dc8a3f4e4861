#!/usr/bin/env bash
# bench_rooms' puzzle scenarios where 10% of the datagrams are lost: in a network namespace of
# the benchmark's own (its own loopback), whose nftables input hook drops one UDP datagram in ten
# at random. Needs root (or an unprivileged user namespace) and nftables; says so and skips
# otherwise.
#   bench/rooms/rooms_with_loss.sh BUILD_DIR [seconds per scenario]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
exe="$build/bench/rooms/bench_rooms"
if ! command -v nft >/dev/null || ! command -v unshare >/dev/null; then
  echo "rooms_with_loss: skipped (needs nft and unshare)"
  exit 0
fi
if ! unshare -n true 2>/dev/null; then
  echo "rooms_with_loss: skipped (no network namespace of our own here)"
  exit 0
fi
unshare -n bash -c '
  set -e
  ip link set lo up
  nft add table inet loss
  nft add chain inet loss input "{ type filter hook input priority 0; }"
  nft add rule inet loss input meta l4proto udp numgen random mod 10 0 drop
  echo "rooms_with_loss: 10% of UDP datagrams dropped on this namespace'"'"'s loopback"
  exec "$0" "$1" puzzle
' "$exe" "$seconds"
