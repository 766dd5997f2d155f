#!/usr/bin/env bash
# pkgtool build against its floor (table rows), then pkgtool verify on
# hostile and large packages: time and peak memory.
# usage: bench/pkgtool/run.sh [WORKDIR] [OTHER_PKGTOOL]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
python3 "$here/bench_build.py" "$work/build"
python3 "$here/bench_hostile.py" "$work/pkgtool" ${2:-}
