#!/usr/bin/env bash
# append_metric of 100,000 records on one and on eight threads, against a
# plain loop of stat, append-mode open, write and close per line with the
# same lines; alternated in one run, medians and ratios by farm-bench.
#   bench/metrics-journal/run.sh [RUNS] [RECORDS]     (default 5 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_metrics_journal
BIN="$BUILD_DIR/bench/metrics-journal/bench_metrics_journal"
RUNS=${1:-5}
RECORDS=${2:-100000}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
for threads in 1 8; do
  echo "== $threads thread(s), $RECORDS records: append_metric (A) vs plain loop (B)"
  farm-bench -n "$RUNS" --timeout 600 --vs "$BIN plain $threads $RECORDS $SCRATCH/b" -- "$BIN" ours "$threads" "$RECORDS" "$SCRATCH/a"
done
