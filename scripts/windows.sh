#!/usr/bin/env bash
# The Windows console program, cross-built from Linux and tested under Wine:
#   scripts/windows.sh build   installs MinGW-w64, Wine and GoogleTest's
#                              sources when missing, fetches SQLite's
#                              amalgamation into .deps/, builds build-windows/
#   scripts/windows.sh test    runs the core's tests and the Windows host's
#                              under Wine (the program in tmux among them)
#   scripts/windows.sh can     whether this machine can do both; the reason
#                              when it cannot
# build-windows/volmeter.exe, VOLMETER.HLP and VOLMETER.CFG.sample are the
# files to copy to a Windows machine.
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-build}
build=build-windows
export WINEPREFIX=${WINEPREFIX:-$PWD/$build/wine}
export WINEDEBUG=-all

# A Wine prefix of the build's own, made once (about ten seconds).
make_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}

case $action in
  can)
    scripts/deps.sh --can windows
    ;;
  build)
    scripts/deps.sh windows
    # SQLite for the history, from a checked download (once).
    scripts/sqlite-amalgamation.sh
    mkdir -p "$build"
    make_prefix
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVOLMETER_TESTS=ON \
      -Wno-dev >/dev/null
    cmake --build "$build" -j "$(nproc)"
    ;;
  test)
    make_prefix
    # One at a time: the program's tests restart the prefix's Wine server.
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j 1
    ;;
  *) echo "usage: scripts/windows.sh build|test|can" >&2; exit 2 ;;
esac
