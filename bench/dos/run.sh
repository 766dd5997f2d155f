#!/usr/bin/env bash
# DOS figures in DOSBox: unpacking time against its bounds, and the memory
# the flash utility gets.  usage: bench/dos/run.sh [WORKDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
python3 "$here/bench_dos.py" "$work/dos"
