#!/usr/bin/env bash
# get_activity on a state.json of 100,000 files entries and one activity
# against `jq -c .activities`, and map_folder_to_group against jq writing
# the same change to a new file; whole processes, alternated in pairs
# (bench/support/pair_run.c), which prints medians and the ratios.
#   bench/state/run.sh [RUNS] [FILES]     (default 15 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-15}
FILES=${2:-100000}
command -v jq >/dev/null || { echo "jq is missing (scripts/test installs it)" >&2; exit 1; }
ninja -C "$BUILD_DIR" --quiet bench_state bench_pair_run
PAIR_RUN="$BUILD_DIR/bench/support/bench_pair_run"
BENCH=$BUILD_DIR/bench/state/bench_state
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/velorin-bench-state-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
export HOME=$SCRATCH
FOLDER=$("$BENCH" fixture "$FILES")
STATE=$SCRATCH/.velorin-desktop/state.json
echo "state.json: $(stat -c %s "$STATE") bytes, $FILES files entries"

# Both sides must agree before they are timed.
[ "$("$BENCH" activity)" = "$(jq -c '{activities: .activities, source: "state"}' "$STATE")" ] \
  || { echo "get_activity and jq disagree" >&2; exit 1; }

echo "== get_activity vs jq -c .activities"
"$PAIR_RUN" -n "$RUNS" -t 600 -- get_activity "$BENCH" activity -- jq jq -c .activities "$STATE"

# The folder moves from g-old to g-new: both sides write the whole document
# (ours in place by an atomic replace, jq to a new file).
FILTER='.groups |= (del(.["g-old"]) | .["g-new"] = $f)'
echo "== map_folder_to_group vs jq writing a new file"
"$PAIR_RUN" -n "$RUNS" -t 600 -- map "$BENCH" map "$FOLDER" g-new \
  -- jq sh -c 'exec jq -c --arg f "$0" "$1" "$2" > "$3"' "$FOLDER" "$FILTER" "$STATE" "$SCRATCH/new.json"
