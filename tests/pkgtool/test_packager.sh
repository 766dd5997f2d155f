#!/bin/sh
# A packager's build of pkgtool, the plain CMake way, with GoogleTest and
# Python out of reach: it builds, runs, and writes nothing into the source
# tree.  It builds a copy of the sources, so that edits made meanwhile in
# the working tree do not count.
# usage: test_packager.sh SOURCE-DIR JOBS
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$1" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -
find "$work/src" | sort >"$work/before"
touch "$work/stamp"
cmake -S "$work/src" -B "$work/tree" -DBUILD_TESTING=OFF -DFLASHPACK_FRONT_ENDS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON >"$work/log" 2>&1 &&
  cmake --build "$work/tree" -j"$2" >>"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
"$work/tree/bin/pkgtool" --version
find "$work/src" | sort >"$work/after"
written=$(find "$work/src" -newer "$work/stamp")
if [ -n "$written" ] || ! cmp -s "$work/before" "$work/after"; then
  echo "the build wrote into the source tree:"; echo "$written"; diff "$work/before" "$work/after" || true; exit 1
fi
