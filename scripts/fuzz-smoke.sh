#!/usr/bin/env bash
# Builds the libFuzzer targets of the format code (clang, with the address and
# undefined-behaviour sanitizers) and runs each briefly from its small seed corpus. Seeds in the
# repository stay as they are: each run works on a copy. QOR_FUZZ_SECONDS sets the time per
# target (default 10).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${QOR_FUZZ_SECONDS:-10}

missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

src=$root/runtime/d3d9/textures
formats=("$src/texture_record.cpp" "$src/dxt_codec.cpp" "$src/dds_layout.cpp" "$src/tga_decoder.cpp"
         "$src/texture_key.cpp" "$src/qortex_format.cpp")
mkdir -p "$build"
status=0
for target in dds_checks tga qortex dxt; do
  exe=$build/fuzz_$target
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root/runtime" "$root/native/fuzz/fuzz_$target.cpp" "${formats[@]}" -o "$exe"
  corpus=$build/corpus_$target
  rm -rf "$corpus" && mkdir -p "$corpus"
  cp "$root/native/fuzz/seeds/$target/"* "$corpus/"
  echo "fuzzing $target for ${seconds}s"
  if ! (cd "$build" && "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -print_final_stats=0 "$corpus" > "$build/fuzz_$target.log" 2>&1); then
    echo "fuzz target $target found a fault; see $build/fuzz_$target.log and its crash-* file" >&2
    tail -40 "$build/fuzz_$target.log" >&2
    status=1
  fi
done
exit $status
