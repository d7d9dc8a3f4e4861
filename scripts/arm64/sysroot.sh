#!/usr/bin/env bash
# Builds a private arm64 sysroot for the cross build: the arm64 builds of every Debian library
# the project uses (each "*-dev" package of scripts/deps/*.txt, plus scripts/arm64/sysroot.txt) with
# everything they depend on, downloaded by an apt of its own and unpacked into DIR. Nothing of this
# machine is touched: no foreign architecture is added and no package is installed, so the amd64
# packages stay exactly as they are. Runs again only when the package lists change.
#
#   scripts/arm64/sysroot.sh DIR     (e.g. build-arm64/sysroot)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deps=$(cd "$here/../deps" && pwd)
out=${1:?usage: sysroot.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
apt_dir="$out.apt"

wanted=()
for list in "$deps"/*.txt "$here/sysroot.txt"; do
  [ -f "$list" ] || continue
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue ;; esac
    case "$list" in "$here/sysroot.txt") ;; *) case "$pkg" in *-dev) ;; *) continue ;; esac ;; esac
    wanted+=("$pkg")
  done < "$list"
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)

stamp="$out/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${wanted[*]}" ]; then exit 0; fi
echo "arm64 sysroot: ${wanted[*]}"

# An apt of our own: arm64 only, an empty list of installed packages, its own lists and cache;
# the machine's sources and keys.
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,etc}
: > "$apt_dir/status"
apt_opts=(
  -o "APT::Architecture=arm64" -o "APT::Architectures::=arm64"
  -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/etc" -o "APT::Sandbox::User=root"
  -o "APT::Install-Recommends=false" -o "Debug::NoLocking=true" -o "APT::Get::List-Cleanup=false"
)
apt-get "${apt_opts[@]}" update -qq
# Versions that the archive no longer has leave the cache, so that one version of each is unpacked.
apt-get "${apt_opts[@]}" autoclean -qq
apt-get "${apt_opts[@]}" install -y -qq --download-only "${wanted[@]}" > "$apt_dir/download.log"

# Unpack everything anew, then point absolute symbolic links into the sysroot.
find "$out" -mindepth 1 -maxdepth 1 ! -name '.packages' -exec rm -rf {} +
for deb in "$apt_dir"/cache/archives/*.deb; do dpkg-deb -x "$deb" "$out"; done
find "$out" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  ln -sfnr "$out$(readlink "$link")" "$link"
done
# Some packages' CMake files name their libraries by absolute paths of the target's own root
# (assimp's zlib, draco's static library): in the sysroot those point into it.
grep -rlZ --include='*.cmake' -e '/usr/lib/aarch64-linux-gnu/' "$out/usr/lib" "$out/usr/share" 2>/dev/null |
  xargs -0 -r sed -i -E "s#([\";:(])/usr/lib/aarch64-linux-gnu/#\1$out/usr/lib/aarch64-linux-gnu/#g"
printf '%s' "${wanted[*]}" > "$stamp"
echo "arm64 sysroot: $(ls "$apt_dir"/cache/archives/*.deb | wc -l) packages in $out"
