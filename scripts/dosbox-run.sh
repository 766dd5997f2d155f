#!/bin/bash
# Runs a few DOS command lines in DOSBox, headless, and records the exit code
# of the last one.
#
# usage: scripts/dosbox-run.sh [-t SECONDS] [-c CYCLES] [-i IMAGE] DIR LINE...
#
#   DIR is mounted as C: and made the current drive; each LINE becomes one
#   line of a batch file (DBRUN.BAT, written into DIR) that runs in order.
#   With -i, IMAGE (a hard disk image of whole cylinders of 63 sectors and
#   16 heads, one FAT partition) is mounted as D: and D: is the current
#   drive instead: a real FAT file system with its free space and file
#   attributes.
#   After the last line an "if errorlevel" chain writes the last program's
#   exit code (0..255) into DIR/RC.TXT, then DOSBox exits.  The run is bounded
#   by a timeout (default 60 s; a DOSBox that ignores it is killed 5 s later).  The emulated CPU runs a fixed number of
#   instructions per emulated millisecond (-c, default 300000).  In LINE, a
#   "%" must be written "%%" as in any batch file; redirection (>file,
#   <file) works, pipes do not.  Files created in DOS appear in upper case
#   in DIR.
#
# Exit status: 0 when the batch ran to its end (the code is in RC.TXT, also
# printed as "rc=N"), 3 when a program restarted the machine (DOSBox quits
# then; RC.TXT is not written), 124 on timeout, 1 on any other failure.
set -u

timeout_s=60
cycles=300000
image=
while [ $# -ge 2 ]; do
  case $1 in
    -t) timeout_s=$2; shift 2 ;;
    -c) cycles=$2; shift 2 ;;
    -i) image=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ] || [ ! -d "$1" ]; then
  sed -n '5p' "$0" | sed 's/^# *//' >&2
  exit 1
fi
imgmount=
if [ -n "$image" ]; then
  cylinder=$((512 * 63 * 16))
  size=$(stat -c %s "$image") || exit 1
  if [ $((size % cylinder)) -ne 0 ]; then
    echo "dosbox-run: $image is not whole cylinders of $cylinder bytes" >&2
    exit 1
  fi
  imgmount="imgmount d \"$image\" -size 512,63,16,$((size / cylinder)) -t hdd -fs fat"
fi
dir=$(cd "$1" && pwd)
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f "$dir/RC.TXT" "$dir/rc.txt"
. "$(dirname "$0")/dosbatch.sh"
write_dosbatch "$dir/DBRUN.BAT" "$image" exit "$@"

cat > "$work/run.conf" <<CONF
[sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
memsize=16
[cpu]
core=dynamic
cputype=auto
cycles=fixed $cycles
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=true
umb=true
[ipx]
ipx=false
[autoexec]
mount c "$dir"
$imgmount
c:
DBRUN.BAT
exit
CONF

HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$timeout_s" dosbox -conf "$work/run.conf" -exit >"$work/log" 2>&1
status=$?
rm -f "$dir/DBRUN.BAT"
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "dosbox-run: timed out after ${timeout_s}s" >&2
  exit 124
fi
if [ ! -f "$dir/RC.TXT" ] && grep -q "Reboot requested" "$work/log"; then
  echo "restart"
  exit 3
fi
if [ ! -f "$dir/RC.TXT" ]; then
  echo "dosbox-run: the batch did not finish (no RC.TXT); DOSBox said:" >&2
  tail -n 20 "$work/log" >&2
  exit 1
fi
echo "rc=$(tr -d ' \r\n' < "$dir/RC.TXT")"
exit 0
