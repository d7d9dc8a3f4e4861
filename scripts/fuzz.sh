#!/usr/bin/env bash
# make fuzz: builds the fuzz programs with clang (address and undefined-behaviour sanitizers,
# libFuzzer) in build-fuzz, then runs each for FUZZ_SECONDS seconds (default 10) on a working
# corpus seeded from fuzz/corpus and fuzz/regressions. New crash cases land in
# build-fuzz/crashes/<target>/; once fixed, a case goes into fuzz/regressions/<target>/ so that
# make test replays it. FUZZ_TARGETS picks targets (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-$(nproc)}
all="cut saved_game model_catalogue cut_catalogue profile gltf ktx2 wav room_ticket room_protocol room_client room_directory content_server game_script"
targets=${FUZZ_TARGETS:-$all}

if [ ! -f "$build/build.ninja" ]; then
  # UBSan's "function" check cannot compile our coroutines with clang 14.
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=all -fno-omit-frame-pointer"
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithAssert \
    -DGILDRAVE_FUZZ=ON -DGILDRAVE_TESTS=OFF -DGILDRAVE_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" > /dev/null
fi
cmake --build "$build" --target fuzzers -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()
start=$(date +%s)
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t" "$build/logs"
  seeds=("$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && seeds+=("$root/fuzz/regressions/$t")
  if "$build/fuzz/fuzz_$t" "$build/corpus/$t" "${seeds[@]}" -max_total_time="$seconds" -rss_limit_mb=2560 \
      -timeout=20 -max_len=65536 -artifact_prefix="$build/crashes/$t/" > "$build/logs/$t.log" 2>&1; then
    echo "fuzz: $t: $(grep -o 'cov: [0-9]*' "$build/logs/$t.log" | tail -1), no fault in ${seconds}s"
  else
    echo "fuzz: $t: FAULT, see $build/logs/$t.log and $build/crashes/$t/"
    failed+=("$t")
  fi
done
echo "fuzz: $(( $(date +%s) - start ))s for ${targets// /, }"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: faults in ${failed[*]}"; exit 1; }
