#!/usr/bin/env bash
# Builds the format code and its pure tests natively with the host compiler and the address and
# undefined-behaviour sanitizers, and runs them. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_NATIVE_BUILD_DIR:-$root/build-native}

missing=()
for p in cmake g++ googletest; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root/native" -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
cmake --build "$build" -j "${QOR_JOBS:-$(nproc)}"
cd "$build"
ctest --output-on-failure -j "${QOR_JOBS:-$(nproc)}" "$@"
# The format code's fuzz targets, briefly, from their seeds.
QOR_FUZZ_BUILD_DIR=$build/fuzz bash "$root/scripts/fuzz-smoke.sh"
