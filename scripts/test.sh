#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite under Wine and Xvfb.
# Extra arguments go to ctest (for example -R Startup).
set -euo pipefail
source "$(dirname "$0")/env.sh"

qor_install_packages
qor_build
trap qor_stop_services EXIT
qor_start_display
qor_start_wine
cd "$QOR_BUILD_DIR"
ctest --output-on-failure -j "$QOR_JOBS" --timeout 600 "$@"
