#!/usr/bin/env bash
# Runs every benchmark; each prints its figures as ratios measured side by
# side in one run.  Not part of `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== engine"
build/bin/bench_engine "$work"
for b in bench/*/run.sh; do
  [ -f "$b" ] || continue
  echo "== $(basename "$(dirname "$b")")"
  bash "$b" "$work"
done
