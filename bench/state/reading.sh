#!/usr/bin/env bash
# Reading state.json of 10,000 and 100,000 file records: load_state in one
# process against Python's json.loads + json.dumps (whole processes,
# alternated by bench/support/pair_run.c), then get_state through the real program's
# bridge on the 100,000-record file with its repeat, peak memory and idle
# CPU (bridge.js). Prints medians and ratios.
#   bench/state/reading.sh [RUNS] [IDLE_SECONDS]   (default 7 and 60; needs a display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-7}
IDLE=${2:-60}
ninja -C "$BUILD_DIR" --quiet velorin-desktop bench_state_load bench_pair_run
PAIR_RUN="$BUILD_DIR/bench/support/bench_pair_run"
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
for n in 10000 100000; do
  mkdir -p "$SCRATCH/$n/.velorin-desktop"
  python3 "$ROOT/bench/state/make_state.py" "$n" "$SCRATCH/$n/.velorin-desktop/state.json"
  echo "== $n records ($(du -h "$SCRATCH/$n/.velorin-desktop/state.json" | cut -f1)): load_state in-process vs python"
  HOME="$SCRATCH/$n" "$PAIR_RUN" -n "$RUNS" -t 600 -- load_state "$BUILD_DIR/bench/state/bench_state_load" \
    -- python python3 "$ROOT/bench/state/reference.py" "$SCRATCH/$n/.velorin-desktop/state.json"
  echo "   first and repeated read in one process (microseconds):"
  HOME="$SCRATCH/$n" "$BUILD_DIR/bench/state/bench_state_load" --repeat
done
echo "== 100000 records through the real program's bridge"
node "$ROOT/bench/state/bridge.js" "$SCRATCH/100000/.velorin-desktop/state.json" "$RUNS" "$IDLE"
