#!/usr/bin/env bash
# Copies the controller models of the interaction profiles the game binds into DIR (the game's
# built-in assets), from the npm package @webxr-input-profiles/assets (MIT licence, kept beside
# them as LICENSE.md): DIR/<profile>/{left,right}.glb, one folder per OpenXR profile:
#   khr-simple-controller   <- generic-trigger
#   oculus-touch-controller <- oculus-touch-v3
#   valve-index-controller  <- valve-index
#   htc-vive-controller     <- htc-vive (one model for both hands)
# The package is fetched once (npm keeps it in its cache, so a second build tree, the arm64 one,
# finds it there); runs again only when this script changed. Without npm or the registry it
# leaves DIR without models (the game then draws its plain controller) and says so.
#
#   scripts/xr/controller-models.sh DIR
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
out=${1:?usage: controller-models.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stamp="$out/.copied"
want=$(sha256sum "$script" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
version=1.0.20
work="$out/.package"
mkdir -p "$work"
tarball="$work/webxr-input-profiles-assets-$version.tgz"
if [ ! -f "$tarball" ]; then
  if ! command -v npm > /dev/null || ! (cd "$work" && npm pack --silent "@webxr-input-profiles/assets@$version" \
      > /dev/null 2>&1); then
    echo "controller-models: npm could not fetch @webxr-input-profiles/assets@$version; the plain controller is drawn" >&2
    exit 0
  fi
fi
rm -rf "$work/package"
tar -xzf "$tarball" -C "$work" package/LICENSE.md package/dist/profiles/generic-trigger \
  package/dist/profiles/oculus-touch-v3 package/dist/profiles/valve-index package/dist/profiles/htc-vive
profiles="$work/package/dist/profiles"
copy() {  # folder, source profile, left file, right file
  mkdir -p "$out/$1"
  cp "$profiles/$2/$3" "$out/$1/left.glb"
  cp "$profiles/$2/$4" "$out/$1/right.glb"
}
copy khr-simple-controller generic-trigger left.glb right.glb
copy oculus-touch-controller oculus-touch-v3 left.glb right.glb
copy valve-index-controller valve-index left.glb right.glb
copy htc-vive-controller htc-vive none.glb none.glb
cp "$work/package/LICENSE.md" "$out/LICENSE.md"
rm -rf "$work/package"
printf '%s' "$want" > "$stamp"
