#!/usr/bin/env bash
# The Windows program under Wine: start to flash utility and peak memory,
# against a bare program (run by bench/run.sh with its work folder).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 bench/win/wine_bench.py --runs 7 --work "${1:-build/winbench}/win"
