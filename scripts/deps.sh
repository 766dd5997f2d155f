#!/usr/bin/env bash
# Installs every Debian package the project needs that is not yet present.
# Quick when everything is there: it only asks dpkg.
set -euo pipefail
pkgs=(
  g++ cmake make googletest libgtest-dev zlib1g-dev
  libcli11-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  binutils-source
  wine64 wine wine32:i386 fonts-wine xvfb xauth xdotool imagemagick
  dosbox mtools dosfstools clang python3
  help2man dpkg-dev
  python3-pefile wine64-tools llvm icoutils 7zip
  openssl osslsigncode
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "deps.sh: installing ${missing[*]}"
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# wine32 (32-bit programs, the x86 template's Wine cases) comes from the
# i386 architecture.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "deps.sh: done"
