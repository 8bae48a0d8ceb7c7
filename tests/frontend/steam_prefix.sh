#!/bin/sh
# The Wine prefix of the Steam detection tests: "start <prefix>" makes it fresh and keeps its
# wineserver running; "stop <prefix>" ends that wineserver.
set -e
export WINEPREFIX="$2" WINEDEBUG=-all
case "$1" in
  start)
    [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f \
      >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    # Detached from the test runner's output, or the runner would wait for these to end.
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
esac
