#!/usr/bin/env bash
# Installs what is missing, builds the runtime and its package, and runs a translated-style
# fixture program on the runtime under Wine, printing its exit code.
set -euo pipefail
source "$(dirname "$0")/env.sh"

qor_install_packages
qor_build
trap qor_stop_services EXIT
qor_start_display
QOR_KEEP_PREFIX=1 qor_start_wine
echo "Package: $QOR_BUILD_DIR/package"
set +e
wine "$QOR_BUILD_DIR/tests/bin/entry_returns.exe"
code=$?
set -e
echo "entry_returns.exe exited with code $code"
exit "$code"
