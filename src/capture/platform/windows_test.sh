#!/usr/bin/env bash
# Runs the Win32 probes' tests (cross-built with mingw-w64) under wine, on an Xvfb of their own.
#   windows_test.sh <platform_windows_test.exe> <wine prefix folder>
#
# The server picks a free display number itself (-displayfd), so suites started at the same
# time never share one. Wine draws into a virtual desktop of its own: without it, every
# foreground change waits on X focus events that no window manager sends here, and the
# window tests depended on the timing of the X server. The prefix is made once (about 20 s);
# a run then takes a few seconds.
set -euo pipefail
exe=$(realpath "$1")
export WINEPREFIX=$(realpath -m "$2") WINEDEBUG=-all
unset WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

tmp=$(mktemp -d)
xvfb=
cleanup() {
  # The wine server of this prefix must not outlive the display its processes draw on.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# A server left by a run that was killed would still draw on its old, gone display.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb=$!
if ! read -r -t 30 number <"$tmp/display"; then
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=:$number

stamp=$WINEPREFIX/.hamlo-virtual-desktop
if [ ! -f "$stamp" ]; then
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null
  # The desktop is chosen when the server starts: start it again with the setting written.
  wineserver -k || true
  wineserver -w
  touch "$stamp"
fi

wine "$exe"
