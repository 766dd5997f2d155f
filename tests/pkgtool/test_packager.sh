#!/bin/sh
# A packager's build of pkgtool, the plain CMake way, with GoogleTest and
# Python out of reach: it builds, runs, and writes nothing into the source
# tree (the suite's own Python caches aside).
# usage: test_packager.sh SOURCE-DIR JOBS
set -eu
src=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
touch "$out/stamp"
cmake -S "$src" -B "$out/tree" -DBUILD_TESTING=OFF -DFLASHPACK_FRONT_ENDS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON >"$out/log" 2>&1 &&
  cmake --build "$out/tree" -j"$2" >>"$out/log" 2>&1 || { cat "$out/log"; exit 1; }
"$out/tree/bin/pkgtool" --version
written=$(find "$src" \( -path "$src/build" -o -path "$src/.git" -o -name __pycache__ \) -prune -o -newer "$out/stamp" -print)
if [ -n "$written" ]; then
  echo "the build wrote into the source tree:"; echo "$written"; exit 1
fi
