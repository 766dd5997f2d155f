#!/usr/bin/env bash
# make-man.sh PKGTOOL OUT: writes the man page pkgtool(1) from pkgtool's own
# --help and --version (help2man), with a section for each subcommand made
# from that subcommand's --help.
set -euo pipefail
tool=${1:?usage: make-man.sh PKGTOOL OUT}
out=${2:?usage: make-man.sh PKGTOOL OUT}
inc=$(mktemp)

# roff: backslashes escaped, lines that begin with '.' or "'" guarded.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

# What --help found on this machine is no part of the page.
real=$(readlink -f "$tool")
tool=$(mktemp -d)/pkgtool
trap 'rm -f "$inc"; rm -rf "$(dirname "$tool")"' EXIT
printf '#!/bin/sh\n"%s" "$@" | sed "/^Found:$/,/^[^ ]/{/^Found:$/d;/^  /d}"\n' "$real" >"$tool"
chmod +x "$tool"

subs=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }')
[ -n "$subs" ] || { echo "make-man.sh: $tool lists no subcommands" >&2; exit 1; }
for sub in $subs; do
  {
    printf '[PKGTOOL %s]\n.nf\n' "$(printf '%s' "$sub" | tr '[:lower:]' '[:upper:]')"
    # The usage line names the program as it was started: name it pkgtool.
    "$tool" "$sub" --help | sed "s|^Usage: [^ ]*pkgtool|Usage: pkgtool|" | roff
    printf '.fi\n\n'
  } >>"$inc"
done
help2man --no-info --section 1 --include "$inc" \
  --name "build, inspect, verify, extract, compare and simulate flashpack BIOS update packages" \
  "$tool" >"$out"
