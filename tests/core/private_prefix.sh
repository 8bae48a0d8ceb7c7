#!/usr/bin/env bash
# A Wine prefix of the tests' own whose Documents folder is a real folder of the build tree
# (a fresh prefix links Documents to the Linux home folder), so that save-data tests see only
# the saves they put there.
#   private_prefix.sh setup <prefix> <documents folder>
#   private_prefix.sh cleanup <prefix>
# Like scripts/test.sh, it makes the prefix afresh unless QOR_KEEP_PREFIX=1 and it exists.
set -euo pipefail
action=$1

source "$(dirname "$0")/../../scripts/wine_reg.sh"
export WINEPREFIX=$2 WINEDEBUG=-all WINEARCH=win64

case $action in
setup)
  documents=$3
  # A server left from an earlier run would outlive every wait below.
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [ "${QOR_KEEP_PREFIX:-0}" != 1 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
    # No debugger window on a crash.
    qor_wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f
    # Nothing to report when the value is gone already.
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /f </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$documents"
  mkdir -p "$documents"
  : > "$documents/private-documents.marker"
  # A fresh prefix maps Z: to the Linux root.
  windows_documents="Z:$(printf '%s' "$documents" | tr / '\\')"
  # Where Windows itself keeps a moved Documents folder.
  explorer='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer'
  qor_wine_reg add "$explorer\\User Shell Folders" /v Personal /t REG_EXPAND_SZ /d "$windows_documents" /f
  qor_wine_reg add "$explorer\\Shell Folders" /v Personal /t REG_SZ /d "$windows_documents" /f
  wineserver -w </dev/null >/dev/null 2>&1
  # Kept running for the tests, and detached from this script's output, which the test runner
  # reads to its end: a server or a prefix process started later by a test would hold that
  # test's output open. It ends by itself 15 minutes after the last test.
  wineserver -p900 </dev/null >/dev/null 2>&1
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  ;;
cleanup)
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  ;;
esac
