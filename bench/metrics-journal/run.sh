#!/usr/bin/env bash
# append_metric of 100,000 records on one and on eight threads, against a
# plain loop of stat, append-mode open, write and close per line with the
# same lines; alternated in one run, medians and ratios (bench/support/pair_run.c).
#   bench/metrics-journal/run.sh [RUNS] [RECORDS]     (default 5 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_metrics_journal bench_pair_run
PAIR_RUN="$BUILD_DIR/bench/support/bench_pair_run"
BIN="$BUILD_DIR/bench/metrics-journal/bench_metrics_journal"
RUNS=${1:-5}
RECORDS=${2:-100000}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
for threads in 1 8; do
  echo "== $threads thread(s), $RECORDS records: append_metric (A) vs plain loop"
  "$PAIR_RUN" -n "$RUNS" -t 600 -- ours "$BIN" ours "$threads" "$RECORDS" "$SCRATCH/a" \
    -- plain "$BIN" plain "$threads" "$RECORDS" "$SCRATCH/b"
done
