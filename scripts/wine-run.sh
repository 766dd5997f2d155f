#!/usr/bin/env bash
# Runs one Windows program under Wine on a private Xvfb display:
#   wine-run.sh PREFIX SECONDS PROGRAM [ARGS...]
# The prefix must be ready (wine-prefix.sh); the run is bounded by SECONDS,
# and the script returns once the prefix's wineserver has ended.
# With WINE_RUN_SHOT=FILE and WINE_RUN_SHOT_WHEN=FILE it takes a screenshot
# of the display into FILE as soon as WINE_RUN_SHOT_WHEN appears, then
# creates WINE_RUN_SHOT_DONE.  WINE_RUN_DEBUG replaces WINEDEBUG=-all (the
# wineserver's trace, +server, goes to stderr).
set -uo pipefail
prefix=${1:?usage: wine-run.sh PREFIX SECONDS PROGRAM [ARGS...]}
seconds=${2:?}
shift 2
export WINEPREFIX=$prefix WINEDEBUG=${WINE_RUN_DEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

# Xvfb picks a free display itself and names it once it is ready, so runs
# started side by side never share one.
dfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$dfile"' EXIT
for _ in $(seq 200); do [ -s "$dfile" ] && break; sleep 0.05; done
display=$(head -n 1 "$dfile")
[ -n "$display" ] || { echo "wine-run.sh: Xvfb did not start" >&2; exit 3; }
export DISPLAY=:$display

shooter=
if [ -n "${WINE_RUN_SHOT:-}" ]; then
  ( for _ in $(seq 600); do
      if [ -e "$WINE_RUN_SHOT_WHEN" ]; then sleep 0.5; import -window root "$WINE_RUN_SHOT"
        touch "${WINE_RUN_SHOT_DONE:-/dev/null}"; break; fi
      sleep 0.05
    done ) &
  shooter=$!
fi

timeout -k 5 "$seconds" wine "$@"
rc=$?
[ $rc -eq 124 ] && wineserver -k
timeout -k 5 30 wineserver -w || wineserver -k
[ -n "$shooter" ] && { kill $shooter 2>/dev/null; wait $shooter 2>/dev/null; }
exit $rc
