#!/usr/bin/env bash
# The Windows program under Wine against its fair floor (run by
# bench/run.sh with its work folder).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 bench/win/wine_bench.py --work "${1:-build/winbench}/win"
