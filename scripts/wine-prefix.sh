#!/usr/bin/env bash
# Makes a ready Wine prefix once: wine-prefix.sh DIR
# Later runs copy it (about 2 s) instead of booting a new one (5-8 s).
set -euo pipefail
dir=${1:?usage: wine-prefix.sh DIR}
if [ -f "$dir/.ready" ]; then exit 0; fi
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX=$dir WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
timeout 120 wine wineboot --init >/dev/null 2>&1
# A crash must end the program, not wait on a dialog; without a window
# manager every close would wait 2 s for a managed window.
timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
timeout 60 wineserver -w
touch "$dir/.ready"
