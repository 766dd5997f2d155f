#!/usr/bin/env bash
# Runs every benchmark, then prints one table: each row a figure against
# its floor, the ratio of the runs measured side by side (median, min-max,
# runs), its target and whether it is met.  Not part of `make test`.
# BENCH_ROUNDS=N runs N rounds of each (a quick try; the defaults are the
# benchmarks' own).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BENCH_ROWS=$work/rows.jsonl
: >"$BENCH_ROWS"
echo "== engine"
build/bin/bench_engine "$work"
for b in bench/*/run.sh; do
  [ -f "$b" ] || continue
  echo "== $(basename "$(dirname "$b")")"
  bash "$b" "$work"
done
echo
python3 bench/table.py "$BENCH_ROWS" build/bench
