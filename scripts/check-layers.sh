#!/usr/bin/env bash
# Checks that no folder of src/, services/ or apps/ includes a header of a folder above it in
# scripts/layers.txt, that every such folder is listed there, and that each holds one library.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A rank allowed
n=0
while read -r first rest; do
  case "$first" in
    ''|'#'*) continue ;;
    allow) allowed["$rest"]=1 ;;
    *) rank["$first"]=$n; n=$((n + 1)) ;;
  esac
done < scripts/layers.txt

# The folder a quoted include names: "platform/x/..." and "x/..." are under src/, "room_server/..."
# and "content_server/..." under services/.
folder_of_include() {
  local path=$1 top=${1%%/*}
  if [ "$top" = platform ]; then
    local rest=${path#platform/}
    echo "platform/${rest%%/*}"
  elif [ -d "services/$top" ]; then
    echo "services/$top"
  elif [ -d "src/$top" ]; then
    echo "$top"
  fi
}

failed=0
for dir in src/platform/* src/* services/* apps/*; do
  [ -d "$dir" ] && [ "$dir" != src/platform ] || continue
  compgen -G "$dir/*.h" > /dev/null || compgen -G "$dir/*.cpp" > /dev/null || continue
  folder=${dir#src/}
  # One folder is one library.
  if [ -f "$dir/CMakeLists.txt" ] && [ "$(grep -c '^gildrave_library(' "$dir/CMakeLists.txt")" -gt 1 ]; then
    echo "check-layers: $dir holds more than one library; give each a folder of its own"
    failed=1
  fi
  if [ -z "${rank[$folder]+x}" ]; then
    echo "check-layers: $folder is not listed in scripts/layers.txt"
    failed=1
    continue
  fi
  while IFS=: read -r file _ include; do
    target=$(folder_of_include "$include")
    [ -n "$target" ] && [ "$target" != "$folder" ] || continue
    if [ -z "${rank[$target]+x}" ]; then
      echo "check-layers: $file includes \"$include\" from the unlisted folder $target"
      failed=1
    elif [ "${rank[$target]}" -gt "${rank[$folder]}" ] && [ -z "${allowed["$folder -> $target"]+x}" ]; then
      echo "check-layers: $file includes \"$include\" from $target, which is above $folder"
      failed=1
    fi
  done < <(grep -HnoE '^#include "[A-Za-z0-9_./-]+/[A-Za-z0-9_./-]+"' "$dir"/*.h "$dir"/*.cpp 2>/dev/null |
           sed -E 's/:#include "/:/; s/"$//' | awk -F: '{print $1 ":" $2 ":" $3}')
done
[ "$failed" -eq 0 ] && echo "check-layers: every folder is one library and includes only folders below it"
exit "$failed"
