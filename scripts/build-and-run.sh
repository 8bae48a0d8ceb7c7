#!/usr/bin/env bash
# Installs what is missing, builds the runtime, the front end and the package, builds the
# fixture game with the front end (stand-in translator, real NASM and lld-link) and plays it on
# the runtime under Xvfb, or on the display in DISPLAY when one is set. Prints where the
# capture, the session telemetry and the bug report are, and the frame-time summary.
set -euo pipefail
source "$(dirname "$0")/env.sh"

qor_install_packages
qor_build
trap qor_stop_services EXIT
[ -n "${DISPLAY:-}" ] || qor_start_display
QOR_KEEP_PREFIX=1 qor_start_wine
echo "Package: $QOR_BUILD_DIR/package"
cd "$QOR_BUILD_DIR/tests/bin"
# The same two steps the test suite runs: the front end's build, then a played session.
wine ./qor_e2e_tests.exe --gtest_filter=E2E.Build --gtest_brief=1
set +e
wine ./qor_e2e_tests.exe --gtest_filter=E2E.Play --gtest_brief=1
code=$?
set -e
echo "fixture game session: $([ "$code" = 0 ] && echo passed || echo "failed ($code)")"
exit "$code"
