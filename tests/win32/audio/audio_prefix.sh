#!/usr/bin/env bash
# The audio tests' Wine prefix: the tests' private prefix, where a crash ends its process at
# once as in the main test prefix instead of waiting on a debugger until the test times out.
#   audio_prefix.sh setup <prefix> <documents folder>
#   audio_prefix.sh cleanup <prefix>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../core/private_prefix.sh" "$@"
if [ "$1" = setup ]; then
  source "$here/../../../scripts/wine_reg.sh"
  export WINEPREFIX=$2 WINEDEBUG=-all WINEARCH=win64
  aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  qor_wine_reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f
  qor_wine_reg add "$aedebug" /v Debugger /t REG_SZ /d 'C:\windows\qor-no-debugger.exe %ld %ld' /f
  qor_wine_reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
fi
