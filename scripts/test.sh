#!/usr/bin/env bash
# Installs what is missing, runs the format code's tests natively under the sanitizers, then
# builds everything and runs the whole test suite under Wine and Xvfb. Extra arguments go to the
# Wine suite's ctest (for example -R Startup).
set -euo pipefail
source "$(dirname "$0")/env.sh"

qor_install_packages
# Format code first, natively under the sanitizers.
QOR_NATIVE_BUILD_DIR=${QOR_NATIVE_BUILD_DIR:-$QOR_BUILD_DIR/native} bash "$QOR_ROOT/scripts/native-tests.sh"
qor_build
trap qor_stop_services EXIT
qor_start_display
qor_start_wine
cd "$QOR_BUILD_DIR"
# A test that fails is run once more before it counts: under a fully loaded machine a Wine
# process start now and then fails before the test's own code runs (no output, no exit code of
# its own). A real fault fails both runs.
ctest --output-on-failure -j "$QOR_JOBS" --timeout 600 --repeat until-pass:2 "$@"
