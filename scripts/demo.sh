#!/usr/bin/env bash
# Makes a sample package in build/demo/ from small stand-in tools and image,
# then inspects and verifies it with pkgtool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin
demo=$root/build/demo
pkgtool=$bin/pkgtool
[ -x "$pkgtool" ] || { echo "demo: $pkgtool is missing; run make first" >&2; exit 1; }

# The real Windows and DOS programs when they are built, else the test ones;
# the x86 template, which packages take by default.
template=$bin/flashpack-win32.exe
stub=$bin/FLASHDOS.EXE
fixtures=$root/build/host/tests/pkgtool
[ -f "$template" ] || template=$fixtures/template32.exe
[ -f "$stub" ] || stub=$fixtures/STUB.EXE
for f in "$template" "$stub"; do
  [ -f "$f" ] || { echo "demo: $f is missing; run make first" >&2; exit 1; }
done

rm -rf "$demo"
mkdir -p "$demo/win" "$demo/dos"
# Stand-ins: a few bytes that say what they stand for, and a 64 KB image.
echo "stand-in for the Windows flash utility" > "$demo/win/FLASHWIN.EXE"
echo "stand-in for the Windows ME information tool" > "$demo/win/MEInfoWin.exe"
echo "stand-in for a driver of the flash utility" > "$demo/win/flashdrv.sys"
echo "stand-in for the DOS flash utility" > "$demo/dos/AFUDOS.EXE"
echo "stand-in for the DOS ME information tool" > "$demo/dos/MEINFO.EXE"
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + (i >> 8)) & 0xFF for i in range(65536)))" \
  > "$demo/DEMO.ROM"
cat > "$demo/package.ini" <<'INI'
[package]
win-tools = win
dos-tools = dos
image = DEMO.ROM
flasher = FLASHWIN.EXE
dos-flasher = AFUDOS.EXE
bios-info = $QK$B2$A03$122109$D1$Orvel Tower 440$0000
me-version = 6.0.0.1126
option = remove-folder|show-dialog|MEUF
INI

echo "template: $template"
echo "DOS program: $stub"
"$pkgtool" build --config "$demo/package.ini" --template "$template" --dos-stub "$stub" \
  -o "$demo/update.exe"
echo
"$pkgtool" inspect "$demo/update.exe"
echo
"$pkgtool" verify "$demo/update.exe"

# The same file is a DOS program: its help, in DOSBox.
if [ "$stub" = "$bin/FLASHDOS.EXE" ] && command -v dosbox >/dev/null; then
  echo
  echo "the package under DOS (DOSBox): UPDATE.EXE /?"
  mkdir -p "$demo/dos-run"
  cp "$demo/update.exe" "$demo/dos-run/UPDATE.EXE"
  "$root/scripts/dosbox-run.sh" -t 60 "$demo/dos-run" 'UPDATE.EXE /? > OUT.TXT' >/dev/null || true
  tr -d '\r' < "$demo/dos-run/OUT.TXT"
  echo
  echo "exit code $(tr -d '\r\n' < "$demo/dos-run/RC.TXT")"
fi
