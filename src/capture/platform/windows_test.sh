#!/usr/bin/env bash
# The Win32 probes' tests: cross-built with mingw-w64 (posix threads, static) and run under wine
# inside a private Xvfb. Rebuilt only when their sources changed (about 20 s of compiling); the
# first run also creates the wine prefix (about 20 s), later runs take a few seconds.
#   windows_test.sh <build dir> [build lock]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
dir=$(realpath -m "$1")/windows
lock=${2:-/tmp/hamlo-build.lock}
exe=$dir/platform_windows_test.exe
mkdir -p "$dir"

sources=("$here/windows.cpp" "$here/windows_common.cpp" "$here/windows_test.cpp")
if [ ! -f "$exe" ] || [ -n "$(find "${sources[@]}" "$here/windows.h" "$here/foreground.h" \
    -newer "$exe" | head -1)" ]; then
  cxx=(x86_64-w64-mingw32-g++-posix)
  command -v ccache >/dev/null && cxx=(ccache "${cxx[@]}")
  flock "$lock" "${cxx[@]}" -std=c++23 -O1 -Wall -Wextra -static -I"$src" "${sources[@]}" \
    -o "$exe.tmp" -lshell32 -luser32
  mv "$exe.tmp" "$exe"
fi

export WINEPREFIX=$dir/prefix WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
# A display number of our own: two suites starting at :99 at once can share a server.
xvfb-run -a -n $((200 + $$ % 600)) -s "-screen 0 1024x768x24" wine "$exe"
