#!/usr/bin/env bash
# The first get_state through the page's own bridge, step by step, against
# the engine's own parse of the same text in the same view (phases.js), for
# a state.json shaped as the sync agent writes it (make_agent_state.py) of
# each size, in a normal run and under automation, each with the file read
# ahead as it changes and without (--cold), and with the call as the page's
# own poll of every 5 s makes it (--poll 5000), then the same pieces parsed
# by a plain loop in a bare window (bare.js), and last the ratios of all of
# them together.
#   DISPLAY=:N bench/state/phases.sh [RUNS] [SIZES]   (default 7 and "10000 100000 1000000")
# 1,000,000 records take 3 rounds whatever RUNS says.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-7}
SIZES=${2:-10000 100000 1000000}
ninja -C "$BUILD_DIR" --quiet velorin-desktop velorin_web_process bench_bridge_plain
[ -n "${DISPLAY:-}" ] || { echo "phases.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR=$BUILD_DIR

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $SIZES; do
  file="$SCRATCH/state-$n.json"
  python3 "$ROOT/bench/state/make_agent_state.py" "$n" "$file" int
  runs=$RUNS
  [ "$n" -ge 1000000 ] && runs=3
  for mode in "" --automation --cold "--automation --cold" "--poll 5000" "--automation --poll 5000"; do
    echo "== $n records${mode:+, $mode}"
    node "$ROOT/bench/state/phases.js" "$file" "$runs" $mode | tee -a "$SCRATCH/report" | sed 's/^/  /'
  done
  echo "== $n records, the same pieces in a bare window"
  node "$ROOT/bench/state/bare.js" "$file" "$runs" | sed 's/^/  /'
  rm -f "$file"
done
echo "== the first read against the engine's own parse (median of the rounds' ratios)"
awk '/first reads of/ { what = $0; sub(/:.*/, "", what); size = $0; sub(/.*first reads of /, "", size); sub(/ \(.*/, "", size) }
     /ratio first read/ { printf "  %-40s %-10s %s\n", what, size, $7 }' "$SCRATCH/report"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
