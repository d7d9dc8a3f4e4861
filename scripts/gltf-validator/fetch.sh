#!/usr/bin/env bash
# Puts the Khronos glTF validator, npm's gltf-validator (Apache-2.0, its LICENSE kept beside it),
# into DIR: DIR/index.js and what it loads, for scripts/gltf-validator/validate.js (run by Node.js)
# to validate the pieces tests export. The package is fetched once (npm keeps it in its cache, so
# a second build tree finds it there); runs again only when this script changed. Without Node.js,
# npm or the registry it leaves DIR without the validator (tests then skip the validation, and
# say so) and says so.
#
#   scripts/gltf-validator/fetch.sh DIR
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
out=${1:?usage: fetch.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stamp="$out/.fetched"
want=$(sha256sum "$script" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
version=2.0.0-dev.3.10
work="$out/.package"
mkdir -p "$work"
tarball="$work/gltf-validator-$version.tgz"
if [ ! -f "$tarball" ]; then
  if ! command -v node > /dev/null || ! command -v npm > /dev/null ||
      ! (cd "$work" && timeout 300 npm pack --silent "gltf-validator@$version" > /dev/null 2>&1); then
    echo "gltf-validator: Node.js or npm could not fetch gltf-validator@$version; exported pieces are not validated" >&2
    exit 0
  fi
fi
rm -rf "$work/package"
tar -xzf "$tarball" -C "$work" package/index.js package/gltf_validator.dart.js package/package.json package/LICENSE
for f in index.js gltf_validator.dart.js package.json LICENSE; do cp "$work/package/$f" "$out/$f"; done
rm -rf "$work/package"
printf '%s' "$want" > "$stamp"
