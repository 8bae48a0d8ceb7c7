#!/usr/bin/env bash
# The Wine prefix of the Steam detection tests: "start <prefix>" makes it fresh and keeps its
# wineserver running; "stop <prefix>" ends that wineserver.
set -euo pipefail
export WINEPREFIX="$2" WINEDEBUG=-all WINEARCH=win64

source "$(dirname "$0")/../../scripts/wine_reg.sh"

case "$1" in
  start)
    # A server left from an earlier run would outlive every wait below.
    if [ -d "$WINEPREFIX" ]; then
      wineserver -k >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
    fi
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
    # No debugger window on a crash.
    qor_wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f
    # Nothing to report when the value is gone already.
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /f </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1
    # Detached from the test runner's output, or the runner would wait for these to end. An
    # interrupted run leaves nothing behind: the server ends by itself 15 minutes after the
    # last test.
    wineserver -p900 </dev/null >/dev/null 2>&1
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    ;;
esac
