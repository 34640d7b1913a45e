#!/usr/bin/env bash
# The page's readers of the state's file records, before their index and
# now, beside the same walk over a frozen JSON.parse of the same text in the
# same view (readers.js), for a state.json shaped as the sync agent writes
# it (make_agent_state.py) of each size. 1,000,000 records take one round
# a program start, RUNS starts.
#   DISPLAY=:N bench/state/readers.sh [RUNS] [SIZES]   (default 3 and "100000 1000000")
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-3}
SIZES=${2:-100000 1000000}
ninja -C "$BUILD_DIR" --quiet velorin-desktop velorin_web_process
[ -n "${DISPLAY:-}" ] || { echo "readers.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR=$BUILD_DIR

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
echo "machine: $(nproc) cores; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $SIZES; do
  file="$SCRATCH/state-$n.json"
  python3 "$ROOT/bench/state/make_agent_state.py" "$n" "$file" int
  echo "== $n records"
  if [ "$n" -ge 1000000 ]; then
    # One round a program start: the page of a million records holds its
    # value, the plain copy and the text, and more rounds in one page
    # outgrow the web process's memory limit.
    for run in $(seq "$RUNS"); do node "$ROOT/bench/state/readers.js" "$file" 1 | sed 's/^/  /'; done
  else
    node "$ROOT/bench/state/readers.js" "$file" "$RUNS" | sed 's/^/  /'
  fi
  rm -f "$file"
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
