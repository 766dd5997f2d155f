#!/bin/bash
# Extracts zlib's sources from Debian's binutils-source into DEST (default
# build/), as DEST/binutils-2.40/zlib; nothing of zlib is kept in the
# repository.  Quick when they are there already.
#
# usage: scripts/zlib-src.sh [DEST]
set -euo pipefail
dest=${1:-build}
tarball=/usr/src/binutils/binutils-2.40.tar.xz
if [ -f "$dest/binutils-2.40/zlib/inflate.c" ]; then
  exit 0
fi
if [ ! -f "$tarball" ]; then
  echo "zlib-src.sh: $tarball is missing (install binutils-source: scripts/deps.sh)" >&2
  exit 1
fi
mkdir -p "$dest"
tar -xJf "$tarball" -C "$dest" binutils-2.40/zlib
