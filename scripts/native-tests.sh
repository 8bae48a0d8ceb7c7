#!/usr/bin/env bash
# Builds the format code and its pure tests natively with the host compiler and the address and
# undefined-behaviour sanitizers, and runs them; then builds the lock-free look-up tables and
# their race tests again under the thread sanitizer, and runs those. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_NATIVE_BUILD_DIR:-$root/build-native}

missing=()
for p in cmake make g++ googletest; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=${QOR_JOBS:-$(nproc)}
cmake -S "$root/native" -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")
# The format code's fuzz targets, briefly, from their seeds.
QOR_FUZZ_BUILD_DIR=$build/fuzz bash "$root/scripts/fuzz-smoke.sh"

cmake -S "$root/native" -B "$build-tsan" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DQOR_NATIVE_SANITIZERS=thread -DQOR_NATIVE_COMPONENTS=lookup_tables
cmake --build "$build-tsan" -j "$jobs"
cd "$build-tsan"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --output-on-failure -j "$jobs" "$@"
