#!/usr/bin/env bash
# The Windows installer, built from a Windows build folder and tried under wine:
#
#   tools/windows/installer_test.sh BUILD_DIR
#
#  1. tools/windows/installer.sh builds BUILD_DIR/hamlo-setup-<version>.exe;
#  2. a silent install (/S) into the wine user's %LOCALAPPDATA%\Programs\hamlo: the staged files,
#     the Start-menu shortcut and the uninstall entry must be there;
#  3. the installed hamlo.exe in browser mode (--serve) on a fresh profile folder: called over
#     HTTP as the page calls it (Ping, the storage root, a saved note), then stopped with Ctrl+C;
#  4. the installed hamlo.exe on a desktop: its bar, on a wine desktop of its own (the desktop
#     suite's short run, src/shell/win32/desktop_wine_test.py --installed);
#  5. the silent uninstall the uninstall entry names: program folder, shortcut and entry gone,
#     the libraries still there (the fresh profile's, and the wine user's own %USERPROFILE%\.hamlo,
#     which gets a marker file for the run).
#
# Runs in tools/windows/wine.sh's prefix and leaves it as it found it (the NSIS uninstaller's
# copy of itself in %TEMP% included). One run at a time per machine. Until the build makes
# hamlo.exe, step 3 is skipped with a note.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 1 ] || { echo "usage: installer_test.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
WINE=$HERE/wine.sh
# Wine would mirror the Start-menu shortcut into the Linux desktop's menus.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"

CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/hamlo-win
mkdir -p "$CACHE"
exec 9>"$CACHE/installer-test.lock"
flock 9

failures=0
pass() { echo "  ok    $*"; }
fail() {
  echo "  FAIL  $*" >&2
  failures=$((failures + 1))
}
check() { # description command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
now() { date +%s.%N; }
# Every wine program, and the wine server and services it may start, goes without the lock's
# descriptor: they outlive this run.
inWine() { "$WINE" "$@" 9>&-; }
# Wine's own services, started by whichever program needs them first, keep the output they were
# given open long after: what we start gets a log file of its own, so that a caller reading our
# output through a pipe is not held up for the minute the wine server lingers.
quiet() { inWine "$@" </dev/null >>"$tmp/wine.log" 2>&1; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }
# A path or variable as wine's programs see it, without cmd's line ending.
winvar() { inWine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unixpath() { inWine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windowspath() { inWine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# The uninstall entry as text (reg export writes UTF-16); empty when there is none.
UNINST_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\hamlo'
uninstallEntry() {
  local file=$tmp/entry.reg
  rm -f "$file"
  quiet reg export "$UNINST_KEY" "$(windowspath "$file")" /y || true
  [ -f "$file" ] && iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r'
  return 0
}
# The process of a group whose command line matches a pattern (wine starts a program as its
# own Linux process, in the group of the one that started it).
groupMember() { # group pattern
  local stat fields group pid
  for stat in /proc/[0-9]*/stat; do
    fields=$(cat "$stat" 2>/dev/null) || continue
    # The fields after the command name, which may hold spaces: state, parent, group.
    read -r _ _ group _ <<<"${fields##*) }"
    [ "$group" = "$1" ] || continue
    pid=${stat#/proc/}
    pid=${pid%/stat}
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$2" && echo "$pid"
  done
  return 0
}
# Whether a program holds the UTF-8 manifest and an icon.
carriesResources() { # program
  local resources
  resources=$(x86_64-w64-mingw32-windres -i "$1" -O rc 2>/dev/null) || return 1
  grep -qF '""http://schemas.microsoft.com/SMI/2019/WindowsSettings"">UTF-8</activeCodePage>' \
    <<<"$resources" && grep -q '^1 14 /\* RT_GROUP_ICON \*/' <<<"$resources"
}
# Waits until a path is gone (the uninstaller finishes in a copy of itself, after the program
# we started has already returned).
waitGone() { # path seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -e "$1" ] || return 0
    sleep 0.1
  done
  return 1
}

# An install left by a run that was killed before it could clean up.
uninstallLeftover() {
  [ -f "$instdir/uninstall.exe" ] || return 0
  quiet "$instdirWin\\uninstall.exe" /S
  waitGone "$instdir" 60
}

cleanup() {
  local status=$?
  set +e
  if [ "$status" != 0 ] && [ -s "$tmp/wine.log" ]; then
    echo "-- wine's output:" >&2
    tail -n 30 "$tmp/wine.log" >&2
  fi
  [ -n "$served" ] && kill -KILL -- "-$served" 2>/dev/null
  [ -n "$instdir" ] && uninstallLeftover
  [ -n "$marker" ] && rm -f "$marker"
  [ "$libraryExisted" = no ] && rmdir "$library" 2>/dev/null
  [ "$programsExisted" = no ] && rmdir "$programs" 2>/dev/null
  # The uninstaller runs from a copy in %TEMP% that Windows would delete at the next restart.
  local nsu
  for nsu in "$tempdir"/~nsu*; do
    [ -e "$nsu" ] || continue
    grep -qxF "$nsu" <<<"$nsuBefore" || rm -rf "$nsu"
  done
  [ "$pendingBefore" = no ] &&
    quiet reg delete "$PENDING_KEY" /v PendingFileRenameOperations /f
  rm -rf "$tmp"
}

echo "== installer: build"
start=$(now)
setup=$("$HERE/installer.sh" "$build" | tail -1)
echo "  $(basename "$setup"): $(stat -c %s "$setup") bytes, built in $(since "$start")"
stage=$build/installer-stage

tmp=$(mktemp -d)
served='' instdir='' instdirWin='' marker='' tempdir='' nsuBefore=''
libraryExisted=yes programsExisted=yes pendingBefore=yes
trap cleanup EXIT
trap "exit 130" INT TERM
quiet start
instdir=$(unixpath "$(winvar LOCALAPPDATA)\\Programs\\hamlo")
instdirWin=$(windowspath "$instdir")
programs=$(dirname "$instdir")
shortcut="$(unixpath "$(winvar APPDATA)")/Microsoft/Windows/Start Menu/Programs/窖窖.lnk"
library=$(unixpath "$(winvar USERPROFILE)")/.hamlo
tempdir=$(unixpath "$(winvar TEMP)")
nsuBefore=$(ls -d "$tempdir"/~nsu* 2>/dev/null || true)
PENDING_KEY='HKLM\System\CurrentControlSet\Control\Session Manager'
quiet reg query "$PENDING_KEY" /v PendingFileRenameOperations || pendingBefore=no
[ -d "$programs" ] || programsExisted=no
[ -d "$library" ] || libraryExisted=no

if [ -e "$instdir" ]; then
  echo "  an earlier install is in $instdir: uninstalling it first"
  uninstallLeftover
  [ ! -e "$instdir" ] || { echo "installer test: cannot clear $instdir" >&2; exit 1; }
fi
mkdir -p "$library"
marker=$library/installer-test-marker
echo "kept across uninstall" >"$marker"

echo "== installer: refuses a folder it cannot remove whole at uninstall"
mkdir -p "$tmp/foreign"
echo "someone else's" >"$tmp/foreign/notes.txt"
for target in "$tmp/foreign" "$library/program"; do
  status=0
  quiet "$setup" /S "/D=$(windowspath "$target")" || status=$?
  check "$(basename "$target"): refused with status 2 (got $status), nothing written" \
    test "$status" = 2 -a ! -e "$target/uninstall.exe" -a -z "$(uninstallEntry)"
done

echo "== installer: silent install"
start=$(now)
check "installer exits with 0" quiet "$setup" /S
echo "  installed in $(since "$start")"
check "every staged file is installed" diff -r -x uninstall.exe "$stage" "$instdir"
check "the uninstaller is installed" test -f "$instdir/uninstall.exe"
# The shortcut shows hamlo.exe's own icon, and UTF-8 paths need the manifest (see
# cmake/windows_resources.cmake).
for program in "$stage"/*.exe; do
  [ -e "$program" ] || continue
  check "$(basename "$program") carries the manifest and the icon" carriesResources "$program"
done
check "the Start-menu shortcut exists" test -f "$shortcut"
check "the shortcut starts the installed program" \
  grep -qaF "$instdirWin\\hamlo.exe" "$shortcut"
entry=$(uninstallEntry)
check "the uninstall entry names 窖窖" grep -qxF '"DisplayName"="窖窖"' <<<"$entry"
quietUninstall=$(sed -n 's/^"QuietUninstallString"="\(.*\)"$/\1/p' <<<"$entry" | sed 's/\\"/"/g; s/\\\\/\\/g')
check "the uninstall entry has a silent uninstall" \
  test "$quietUninstall" = "\"$instdirWin\\uninstall.exe\" /S"

echo "== installer: the installed program in browser mode"
if [ ! -f "$instdir/hamlo.exe" ]; then
  echo "  skipped: the Windows build has no hamlo.exe yet"
else
  home=$tmp/profile
  mkdir -p "$home"
  homeWin=$(windowspath "$home")
  token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # Wine sets USERPROFILE from its own profile when a program starts from Linux; a program
  # started by cmd gets cmd's environment as it is.
  printf '@set USERPROFILE=%s\r\n@set HAMLO_TOKEN=%s\r\n@"%s\\hamlo.exe" --serve --port 0\r\n@exit %%ERRORLEVEL%%\r\n' \
    "$homeWin" "$token" "$instdirWin" >"$tmp/serve.bat"
  : >"$tmp/out"
  start=$(now)
  setsid "$WINE" cmd /c "$(windowspath "$tmp/serve.bat")" >"$tmp/out" 2>"$tmp/err" </dev/null 9>&- &
  served=$!
  port=
  for ((i = 0; i < 600; i++)); do
    port=$(sed -n 's|^serving http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$tmp/out")
    [ -n "$port" ] && break
    kill -0 "$served" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    fail "hamlo.exe --serve did not say where it serves: $(cat "$tmp/out" "$tmp/err")"
  else
    echo "  serving on port $port after $(since "$start")"
    call() { # operation JSON-arguments
      curl -sS --max-time 30 -X POST -H "X-Hamlo-Token: $token" \
        -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$port/api/call/$1"
    }
    check "Ping answers pong" test "$(call Ping '[]')" = '"pong"'
    root=$(call GetStorageRoot '[]' || true)
    check "the library is in the profile it was given ($root)" \
      test "$root" = "\"${homeWin//\\/\\\\}\\\\.hamlo\""
    check "a pasted note is saved" test "$(call SavePastedText '["安装后的第一条笔记"]')" = '[1]'
    # Ctrl+C: wine turns SIGINT into the console's control event.
    program=$(groupMember "$served" 'hamlo\.exe')
    [ -n "$program" ] && kill -INT "$program"
    status=0
    timeout 30 tail --pid="$served" -f /dev/null || true
    if kill -0 "$served" 2>/dev/null; then
      fail "hamlo.exe did not stop within 30 s of Ctrl+C"
    else
      wait "$served" || status=$?
      check "hamlo.exe stops on Ctrl+C with status 0 (got $status)" test "$status" = 0
    fi
    served=
  fi
fi

echo "== installer: the installed program on a desktop"
# The desktop suite's short run on the installed hamlo.exe: its bar on a wine desktop of its own
# (a virtual desktop on an Xvfb, in the suite's prefix), then 退出 from the tray menu.
suite=$HERE/../../src/shell/win32/desktop_wine_test.py
if [ ! -f "$instdir/hamlo.exe" ] || [ ! -f "$build/src/shell/desktop_helper.exe" ] ||
  ! command -v Xvfb >/dev/null; then
  echo "  skipped: no hamlo.exe, desktop helper or Xvfb"
else
  start=$(now)
  check "the installed program starts with its bar and ends from the tray menu" \
    env HAMLO_ARTEFACTS="$build/test-artifacts/desktop" /usr/bin/python3 "$suite" --installed \
    "$instdir/hamlo.exe" "$build/src/shell/desktop_helper.exe" "$build/src/shell/fake_edge.exe" \
    "$build/wine-desktop" 9>&-
  echo "  in $(since "$start")"
fi

echo "== installer: silent uninstall"
start=$(now)
uninstaller=${quietUninstall%\" /S}
uninstaller=${uninstaller#\"}
check "uninstaller exits with 0" quiet "$uninstaller" /S
check "the program folder is removed" waitGone "$instdir" 60
echo "  uninstalled in $(since "$start")"
check "the Start-menu shortcut is removed" test ! -e "$shortcut"
check "the uninstall entry is removed" test -z "$(uninstallEntry)"
check "the user's library is left in place" test -f "$marker"
if [ -n "${home:-}" ]; then
  check "the served program's library is left in place" test -n "$(ls -A "$home/.hamlo")"
fi

if [ "$failures" -gt 0 ]; then
  echo "installer test: $failures check(s) failed" >&2
  exit 1
fi
echo "installer test: passed"
