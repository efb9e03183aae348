#!/usr/bin/env bash
# Runs Windows programs under wine in the project's own wine prefix, made on first use in the
# cache folder (about 20 s), with wine's debug chatter off.
#   wine.sh start            make the prefix if needed and start its server, which then stays
#                            up between programs: a cold wine start costs about a second each
#   wine.sh stop             stop the prefix's server
#   wine.sh prefix           print the prefix's folder
#   wine.sh PROGRAM [ARGS]   run a program (as CMAKE_CROSSCOMPILING_EMULATOR runs tests)
# HAMLO_WINEPREFIX chooses another prefix folder.
set -euo pipefail
export WINEPREFIX=${HAMLO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/hamlo-win/wine}
export WINEDEBUG=-all

ensure_prefix() {
  [ -f "$WINEPREFIX/.hamlo-ready" ] && return
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.hamlo-ready" ]; then
      # No Mono or Gecko: their installers would ask to download them, and nothing here uses
      # .NET or the HTML engine.
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.hamlo-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}

case "${1:-}" in
  start)
    ensure_prefix
    # The server lingers a minute after the last program ends, so a batch killed half-way does
    # not leave it running for good.
    # A server already running (another batch's) serves this one too.
    wineserver -p"${HAMLO_WINESERVER_LINGER:-60}" 2>/dev/null || true
    # The first program also starts wine's own services (3-4 s): here, not in the first test.
    wine cmd /c exit >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  prefix)
    echo "$WINEPREFIX"
    ;;
  "")
    echo "usage: wine.sh start|stop|prefix|PROGRAM [ARGS...]" >&2
    exit 2
    ;;
  *)
    ensure_prefix
    exec wine "$@"
    ;;
esac
