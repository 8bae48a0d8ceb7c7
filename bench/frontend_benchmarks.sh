#!/usr/bin/env bash
# Front-end benchmarks, each beside its peer in one run: the compactor (500 MB of segment files,
# and 50 MB to show that memory stays flat) against awk and cat, the binder (200 MB object,
# 100,000 undefined symbols) against llvm-objcopy, the process runner (100 MB of output)
# against the tool writing to a file. Not part of CI.
#   bench/frontend_benchmarks.sh [work folder, default <build>/bench-frontend]
set -euo pipefail
source "$(dirname "$0")/../scripts/env.sh"

QOR_PACKAGES+=(mawk llvm)
qor_install_packages
qor_build
trap qor_stop_services EXIT
qor_start_wine

bin=$QOR_BUILD_DIR/bench/bin
work=${1:-$QOR_BUILD_DIR/bench-frontend}
rm -rf "$work"
mkdir -p "$work"
win() { winepath -w "$1"; }

for mb in 50 500; do
  rm -rf "$work/compactor"
  wine "$bin/qor_bench_compactor.exe" generate "$(win "$work")\\compactor" "$mb"
  wine "$bin/qor_bench_compactor.exe" run "$(win "$work")\\compactor"
done
rm -rf "$work/compactor"

wine "$bin/qor_bench_binder.exe" generate "$(win "$work")\\binder" 200 100000
wine "$bin/qor_bench_binder.exe" run "$(win "$work")\\binder"
rm -rf "$work/binder"

wine "$bin/qor_bench_runner.exe" "$(win "$bin/qor_bench_output_tool.exe")" "$(win "$work")\\runner" 100
rm -rf "$work"
