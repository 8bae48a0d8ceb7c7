# Shared set-up for the build and test scripts: packages, build tree, Wine prefix and display.
# Sourced, not run.

QOR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QOR_BUILD_DIR=${QOR_BUILD_DIR:-$QOR_ROOT/build}
QOR_JOBS=${QOR_JOBS:-$(nproc)}

# Wine names Unix files in the locale's character set: without UTF-8 (a fresh machine may have
# no locale set at all) names such as "ação" cannot be made. C.UTF-8 is always there.
qor_is_utf8() { case "$1" in *.UTF-8 | *.utf8 | *.UTF8 | *.utf-8) return 0 ;; *) return 1 ;; esac; }
if [ -n "${LC_ALL:-}" ]; then
  qor_is_utf8 "$LC_ALL" || export LC_ALL=C.UTF-8
elif ! qor_is_utf8 "${LC_CTYPE:-${LANG:-}}"; then
  export LC_CTYPE=C.UTF-8
fi

# Every tool the scripts, the build and the tests call (a minimal Debian has none of them, not
# even make, which CMake's default generator needs).
QOR_PACKAGES=(cmake make g++ nasm lld mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
              g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine64 xvfb xauth googletest
              python3 unzip clang libclang-rt-14-dev libsquish-dev)

# The packages of QOR_PACKAGES not installed yet, on one line.
qor_missing_packages() {
  local missing=()
  for p in "${QOR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[*]}"
}

qor_install_packages() {
  local missing
  read -r -a missing <<< "$(qor_missing_packages)"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

qor_configure() {
  # shellcheck disable=SC2086
  cmake -S "$QOR_ROOT" -B "$QOR_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QOR_CMAKE_ARGS:-} "$@"
}

qor_build() {
  qor_configure "$@"
  cmake --build "$QOR_BUILD_DIR" -j "$QOR_JOBS"
}

# What the main job needs, without the rest of the test suite: the runtime and the package, the
# front end, the bug reporter, the front end's stand-in tools and the fixture game's play case.
QOR_MAIN_TARGETS=(qor_package QOR_x64_Recompiler qor_x64_bug_reporter qor_e2e_tests)
qor_build_main() {
  qor_configure && cmake --build "$QOR_BUILD_DIR" -j "$QOR_JOBS" --target "${QOR_MAIN_TARGETS[@]}"
}

source "$QOR_ROOT/scripts/wine_reg.sh"

# A fresh Wine prefix inside the build tree, with no debugger popping up on a crash and a
# wineserver kept running for the session.
qor_start_wine() {
  export WINEPREFIX=${QOR_WINEPREFIX:-$QOR_BUILD_DIR/wineprefix}
  export WINEDEBUG=-all
  export WINEARCH=win64
  if [ "${QOR_KEEP_PREFIX:-0}" != 1 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    # A crash ends the process with its exception code at once: the debugger Wine would start
    # (and its dialog, which waits for a click) is a program that does not exist.
    qor_wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 1 /f
    qor_wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d 'C:\windows\qor-no-debugger.exe %ld %ld' /f
    qor_wine_reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
    wineserver -w
  fi
  # Audio needs an endpoint; a null ALSA device gives one without a sound card.
  export ALSA_CONFIG_PATH=$QOR_BUILD_DIR/alsa-null.conf
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$ALSA_CONFIG_PATH"
  wineserver -p
  QOR_STARTED_WINESERVER=1
  # Start the prefix's background processes now, detached from any pipe: started later, they
  # would inherit a test runner's output pipe and keep it open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# Xvfb on a display number of its own.
qor_start_display() {
  local n=${QOR_DISPLAY_BASE:-73}
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  QOR_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$QOR_XVFB_PID" 2>/dev/null || { echo "Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  export DISPLAY=":$n"
}

# Ends only what this script started.
qor_stop_services() {
  if [ -n "${QOR_STARTED_WINESERVER:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    # Gone before the display goes: a Wine process still connected to it would complain.
    wineserver -w >/dev/null 2>&1 || true
    QOR_STARTED_WINESERVER=
  fi
  if [ -n "${QOR_XVFB_PID:-}" ]; then
    kill "$QOR_XVFB_PID" 2>/dev/null || true
    wait "$QOR_XVFB_PID" 2>/dev/null || true
    QOR_XVFB_PID=
  fi
}
