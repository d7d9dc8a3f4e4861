#!/usr/bin/env bash
# Builds the Khronos core validation API layer (XR_APILAYER_LUNARG_core_validation) into DIR from
# Debian's own source package openxr-sdk-source, for the XR tests. Debian's prebuilt layer knows no
# EGL platform, so it refuses a session bound through XR_MNDX_egl_enable; this build turns on
# XR_USE_PLATFORM_EGL and XR_USE_GRAPHICS_API_OPENGL_ES and counts XrGraphicsBindingEGLMNDX as the
# graphics binding it is. The source comes through an apt of its own (a deb-src list made from the
# machine's apt sources, its own lists and cache under DIR): nothing of the machine changes. Runs
# again only when the layer is missing or this script changed.
#
#   scripts/xr/core-validation-layer.sh DIR [extra CMake arguments, e.g. a toolchain file]
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
out=${1:?usage: core-validation-layer.sh DIR [cmake args]}
shift
mkdir -p "$out"
out=$(cd "$out" && pwd)
stamp="$out/.built"
want="$(sha256sum "$script" | cut -d' ' -f1) $*"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$out/libXrApiLayer_core_validation.so" ]; then exit 0; fi

# The source package, fetched once.
src="$out/source"
if [ ! -f "$src/src/api_layers/core_validation.cpp" ]; then
  apt_dir="$out/apt"
  mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,fetch}
  : > "$apt_dir/status"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list.d/main.list"
  fi
  apt_opts=(
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" -o "Debug::NoLocking=true" -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_opts[@]}" update -qq
  (cd "$apt_dir/fetch" && rm -rf ./* && apt-get "${apt_opts[@]}" source -qq --download-only openxr-sdk-source)
  rm -rf "$src"
  dpkg-source -x "$apt_dir"/fetch/openxr-sdk-source_*.dsc "$src" > "$out/unpack.log" 2>&1
  rm -f "$out"/openxr-sdk-source_*
  # Only the layer is built: the presentation back ends (X11, XCB, Wayland) are for the samples.
  sed -i 's/^\( *\)include(presentation)/\1# include(presentation)/' "$src/src/CMakeLists.txt"
  # The EGL binding counts as the session's graphics binding.
  python3 - "$src/src/api_layers/core_validation.cpp" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
anchor = "                case XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR:\n                    num_graphics_bindings_found++;\n                    break;\n"
added = anchor + "#ifdef XR_USE_PLATFORM_EGL\n                case XR_TYPE_GRAPHICS_BINDING_EGL_MNDX:\n                    num_graphics_bindings_found++;\n                    break;\n#endif\n"
if anchor not in text:
    sys.exit("core_validation.cpp: the graphics binding check is not where it was")
open(path, "w").write(text.replace(anchor, added, 1))
PY
fi

build="$out/build"
rm -rf "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_LOADER=OFF -DBUILD_TESTS=OFF \
  -DBUILD_CONFORMANCE_TESTS=OFF -DBUILD_API_LAYERS=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Vulkan=ON -DCMAKE_DISABLE_FIND_PACKAGE_JsonCpp=ON \
  \
  -DCMAKE_CXX_FLAGS="-DXR_USE_PLATFORM_EGL -DXR_USE_GRAPHICS_API_OPENGL_ES -w" -DCMAKE_C_FLAGS="-DXR_USE_PLATFORM_EGL -DXR_USE_GRAPHICS_API_OPENGL_ES -w" "$@" > "$out/configure.log"
cmake --build "$build" --target XrApiLayer_core_validation > "$out/build.log"
cp "$build/src/api_layers/libXrApiLayer_core_validation.so" "$out/"
sed 's|"library_path": *"[^"]*"|"library_path": "./libXrApiLayer_core_validation.so"|' \
  "$build/src/api_layers/XrApiLayer_core_validation.json" > "$out/XrApiLayer_core_validation.json"
rm -rf "$build"
printf '%s' "$want" > "$stamp"
