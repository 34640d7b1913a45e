#!/usr/bin/env bash
# The journal readers against a plain std::getline and nlohmann loop over
# the same files, alternated in one run (bench/support/pair_run.c):
#   read_pending_metrics over two full journals (about 4 MB, 10,000 accepted ids);
#   read_metrics_summary over a 2,000,000-byte journal;
#   the summary's peak memory over 2 MB against its peak over 200 KB.
#   bench/metrics-read/run.sh [RUNS]     (default 7)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_metrics_read bench_pair_run
PAIR_RUN="$BUILD_DIR/bench/support/bench_pair_run"
BIN="$BUILD_DIR/bench/metrics-read/bench_metrics_read"
RUNS=${1:-7}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
"$BIN" prepare "$SCRATCH"
echo "== read_pending_metrics (A) vs plain loop, two journals of $(du -cb "$SCRATCH"/.velorin-desktop/metrics*.ndjson | tail -1 | cut -f1) bytes"
"$PAIR_RUN" -n "$RUNS" -- pending "$BIN" pending "$SCRATCH" -- plain "$BIN" plain-pending "$SCRATCH"
echo "== read_metrics_summary (A) vs plain loop, one journal of 2,000,000 bytes"
"$PAIR_RUN" -n "$RUNS" -- summary "$BIN" summary "$SCRATCH" -- plain "$BIN" plain-summary "$SCRATCH"
echo "== read_metrics_summary peak memory: 2 MB journal (A) vs 200 KB journal"
"$PAIR_RUN" -n "$RUNS" -- 2MB "$BIN" summary "$SCRATCH" -- 200KB "$BIN" summary "$SCRATCH/small"
