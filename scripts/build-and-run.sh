#!/usr/bin/env bash
# The main job: installs what is missing, builds the runtime and the package, the front end, the
# bug reporter and the fixture game's play case (not the rest of the test suite), builds the
# fixture game with the front end (stand-in translator, real NASM and lld-link) and plays it on
# the runtime under Xvfb, or on the display in DISPLAY when one is set. Says each step in a line
# and keeps the tools' own output in <build>/logs; then shows what the play saw: its captures,
# session file, bug report, frame times with a verdict, and what a player would have noticed.
# Exits with the play's exit code.
set -euo pipefail
source "$(dirname "$0")/env.sh"

logs=$QOR_BUILD_DIR/logs
mkdir -p "$logs"

# logged LOG COMMAND...: runs the command with its output in LOG; when it fails, shows the end of
# the log and returns its exit code.
logged() {
  local log=$1 rc=0
  shift
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 30 "$log" >&2
    echo "failed (exit $rc); the whole output is in $log" >&2
  fi
  return "$rc"
}

missing=$(qor_missing_packages)
if [ -n "$missing" ]; then
  echo "installing $missing (log: $logs/install.log)"
  logged "$logs/install.log" qor_install_packages
fi

trap qor_stop_services EXIT
if [ -f "$QOR_BUILD_DIR/wineprefix/system.reg" ]; then
  echo "using the Wine prefix $QOR_BUILD_DIR/wineprefix"
else
  echo "making the Wine prefix $QOR_BUILD_DIR/wineprefix"
fi
# The wineserver started here keeps the log as its output, so nothing it says reaches the terminal.
QOR_KEEP_PREFIX=1 logged "$logs/wine.log" qor_start_wine

echo "building the runtime, the package, the front end, the bug reporter and the play case (log: $logs/build.log)"
logged "$logs/build.log" qor_build_main
warnings=$(grep -c 'warning:' "$logs/build.log" || true)
[ "$warnings" = 0 ] || echo "  $warnings compiler warnings: grep warning: $logs/build.log"
echo "package: $QOR_BUILD_DIR/package"

[ -n "${DISPLAY:-}" ] || qor_start_display
cd "$QOR_BUILD_DIR/tests/bin"
echo "building the fixture game with the front end (log: $logs/fixture-build.log)"
logged "$logs/fixture-build.log" wine ./qor_e2e_tests.exe --gtest_filter=E2E.Build
echo "  built: $QOR_BUILD_DIR/tests/bin/e2e/build/out/qor_x64.exe"

echo "playing on display $DISPLAY (log: $logs/play.log)"
summary=$QOR_BUILD_DIR/tests/bin/e2e/play-summary.txt
rm -f "$summary"
code=0
wine ./qor_e2e_tests.exe --gtest_filter=E2E.Play >"$logs/play.log" 2>&1 || code=$?
[ -f "$summary" ] && sed 's/\r$//' "$summary"
if [ "$code" = 0 ]; then
  echo "the play ended as it should (exit 0)"
else
  # The failed checks without the test runner's own lines.
  echo "the play did not end as it should (exit $code):"
  touch "$summary"
  sed 's/\r$//' "$logs/play.log" |
    grep -v -e '^\[[ =A-Z-]*\]' -e '^Running main()' -e '^Note: Google Test filter' -e '^ *[0-9]* FAILED TESTS*$' |
    grep -v -x -F -f "$summary" | cat -s | head -n 60 || true
  echo "the whole output is in $logs/play.log"
fi
exit "$code"
