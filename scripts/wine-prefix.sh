#!/usr/bin/env bash
# Makes a ready Wine prefix once: wine-prefix.sh DIR [x64|x86]
# x64 makes a 64-bit prefix (it runs 32-bit programs too), x86 a 32-bit one,
# as 32-bit Windows is.  Later runs copy it (about 2 s) instead of booting a
# new one (5-8 s; about 30 s for x86).  A prefix made by another Wine or for
# the other architecture is made again: a prefix made before wine32 was
# installed fails every 32-bit program ("could not load kernel32.dll").
set -euo pipefail
dir=${1:?usage: wine-prefix.sh DIR [x64|x86]}
# Wine takes only an absolute WINEPREFIX.
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
arch=${2:-x64}
case $arch in
  x64) winearch=win64 ;;
  x86) winearch=win32 ;;
  *) echo "wine-prefix.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
made="$(wine --version) $winearch"
if [ -f "$dir/.ready" ] && [ "$(cat "$dir/.ready")" = "$made" ]; then exit 0; fi
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX=$dir WINEDEBUG=-all WINEARCH=$winearch WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
timeout -k 5 180 wine wineboot --init >/dev/null 2>&1
# A crash must end the program, not wait on a dialog; without a window
# manager every close would wait 2 s for a managed window.
timeout -k 5 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout -k 5 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
timeout -k 5 60 wineserver -w
# A prefix that cannot run a program of its architecture is no prefix.
[ -f "$dir/drive_c/windows/system32/kernel32.dll" ] || { echo "wine-prefix.sh: $dir has no kernel32.dll" >&2; exit 1; }
echo "$made" > "$dir/.ready"
