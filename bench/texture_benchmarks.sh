#!/usr/bin/env bash
# Texture codec benchmarks, native: the DXT codecs against libsquish, the mip chain and the
# cache key against memcpy. Not part of CI.
#   bench/texture_benchmarks.sh [build folder, default <repo>/build/bench-textures]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench-textures}
dpkg-query -W -f='${Status}' libsquish-dev 2>/dev/null | grep -q "install ok installed" || {
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends libsquish-dev
}
mkdir -p "$out"
src=$root/runtime/d3d9/textures
g++ -std=c++20 -O2 -DNDEBUG -I"$root/runtime" -I"$root/bench" "$root/bench/texture_codec_bench.cpp" "$src/texture_record.cpp" \
  "$src/dxt_codec.cpp" "$src/texture_key.cpp" -lsquish -o "$out/texture_codec_bench"
# Debian builds libsquish with OpenMP; the runtime decodes on the one thread that loads the
# texture, so the peer runs on one thread too.
OMP_NUM_THREADS=1 "$out/texture_codec_bench"
