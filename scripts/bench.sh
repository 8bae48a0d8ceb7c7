#!/usr/bin/env bash
# Runs every benchmark with what it needs (the peers installed, a Wine prefix of its own, a
# display, the null audio device, the fixture game's build) and prints one table of their
# figures: figure, our side, the peer's side, ratio, target, met. Each program's whole output
# goes to <build>/bench/logs. Not part of CI.
#   scripts/bench.sh [program name filter, a grep pattern]
set -euo pipefail
source "$(dirname "$0")/env.sh"

QOR_PACKAGES+=(mawk llvm zip sed)
qor_install_packages
qor_build
export QOR_WINEPREFIX=$QOR_BUILD_DIR/bench-wineprefix
trap qor_stop_services EXIT
qor_start_display
qor_start_wine

filter=${1:-.}
bin=$QOR_BUILD_DIR/bench/bin
logs=$QOR_BUILD_DIR/bench/logs
work=$QOR_BUILD_DIR/bench-work
rm -rf "$logs" "$work"
mkdir -p "$logs" "$work"
rows=$logs/rows.tsv
: > "$rows"
win() { winepath -w "$1"; }

# run <name> <command...>: the program's rows, each after its name, into the table.
run() {
  local name=$1
  shift
  echo "$name" | grep -qE "$filter" || return 0
  echo "running $name" >&2
  local status=0
  "$@" > "$logs/$name.txt" 2>&1 || status=$?
  grep -a $'^row\t' "$logs/$name.txt" | sed "s/^row\t/$name\t/" >> "$rows" || true
  if [ "$status" -ne 0 ]; then
    printf '%s\t(the program ended with status %s: see %s)\t\t\t\t\tfailed\n' "$name" "$status" \
      "$logs/$name.txt" >> "$rows"
  fi
}

# The fixture game's build, which the end-to-end benchmark plays.
if echo e2e_game | grep -qE "$filter" && [ ! -f "$QOR_BUILD_DIR/tests/bin/e2e/build/out/qor_x64.exe" ]; then
  (cd "$QOR_BUILD_DIR" && ctest -R '^E2E\.Build$' --timeout 600 > "$logs/e2e_build.txt" 2>&1) || true
fi

for program in guest_calls core_services kernel windows d3dx_math input audio dsound files d3d9 \
               patches camera d3d9_resources texture_cache e2e_game; do
  run "$program" wine "$bin/qor_bench_$program.exe"
done

# Texture codecs, natively against libsquish (one thread, as the runtime decodes).
if echo texture_codec | grep -qE "$filter"; then
  src=$QOR_ROOT/runtime/d3d9/textures
  g++ -std=c++20 -O2 -DNDEBUG -I"$QOR_ROOT/runtime" -I"$QOR_ROOT/bench" "$QOR_ROOT/bench/texture_codec_bench.cpp" \
    "$src/texture_record.cpp" "$src/dxt_codec.cpp" "$src/texture_key.cpp" -lsquish -o "$work/texture_codec_bench"
  run texture_codec env OMP_NUM_THREADS=1 "$work/texture_codec_bench"
fi

# Front end: compactor against awk and cat, binder against llvm-objcopy, process runner against
# a native pipe.
if echo compactor | grep -qE "$filter"; then
  wine "$bin/qor_bench_compactor.exe" generate "$(win "$work")\\compactor" 500 > "$logs/compactor_generate.txt" 2>&1
  run compactor wine "$bin/qor_bench_compactor.exe" run "$(win "$work")\\compactor"
  rm -rf "$work/compactor"
fi
if echo binder | grep -qE "$filter"; then
  wine "$bin/qor_bench_binder.exe" generate "$(win "$work")\\binder" 200 100000 > "$logs/binder_generate.txt" 2>&1
  run binder wine "$bin/qor_bench_binder.exe" run "$(win "$work")\\binder"
  rm -rf "$work/binder"
fi
run runner wine "$bin/qor_bench_runner.exe" "$(win "$bin/qor_bench_output_tool.exe")" "$(win "$work")\\runner" 100

# Report export and attachments; last, as it ends the prefix's wineserver when done.
run report python3 "$QOR_ROOT/bench/report_bench.py" "$QOR_BUILD_DIR"

# The table.
awk -F'\t' '
  { for (i = 1; i <= 8; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    split("program|figure|ours|peer|ratio|target|met", head, "|")
    for (i = 1; i <= 7; ++i) if (length(head[i]) > w[i]) w[i] = length(head[i])
    line = ""
    for (i = 1; i <= 7; ++i) line = line sprintf("%-" w[i] "s  ", head[i])
    print line
    for (r = 1; r <= NR; ++r) {
      line = ""
      for (i = 1; i <= 7; ++i) line = line sprintf("%-" w[i] "s  ", cell[r, i])
      print line
    }
  }' "$rows" | tee "$logs/table.txt"
echo "(every program's output: $logs)"
