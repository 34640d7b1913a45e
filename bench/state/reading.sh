#!/usr/bin/env bash
# Reading state.json shaped as the sync agent writes it (make_agent_state.py:
# full-path keys, size, mtime, document_id and hash) at 10,000, 100,000 and
# 1,000,000 records. For each, in one process and in turn: the back end's
# first read (load_state's whole document, and get_state's answer text)
# against simdjson's DOM parse of the same file and Python's json.loads +
# json.dumps (bench_state_read), with the cost per record; then the first and
# repeated read in one process; then get_state through the real program's
# bridge against Python, alternated, with peak memory and idle CPU
# (bridge.js). Last, how each cost grows from the smallest file to the
# largest. 100,000 records are measured with float times too.
#   bench/state/reading.sh [RUNS] [IDLE_SECONDS] [SIZES]
#   (default 7, 60 and "10000 100000 1000000"; needs a display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-7}
IDLE=${2:-60}
SIZES=${3:-10000 100000 1000000}
ninja -C "$BUILD_DIR" --quiet velorin-desktop bench_state_load bench_state_read
[ -n "${DISPLAY:-}" ] || { echo "reading.sh needs a display (DISPLAY is not set)" >&2; exit 1; }

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
REPORT="$SCRATCH/report"
measure() {  # records, times, label
  local n=$1 times=$2 label=$3
  local home="$SCRATCH/$label"
  mkdir -p "$home/.velorin-desktop"
  python3 "$ROOT/bench/state/make_agent_state.py" "$n" "$home/.velorin-desktop/state.json" "$times"
  echo "== $label: $n records, $times times ($(du -h "$home/.velorin-desktop/state.json" | cut -f1))"
  HOME="$home" "$BUILD_DIR/bench/state/bench_state_read" "$n" "$RUNS" "$ROOT/bench/state/reference.py" |
    tee -a "$REPORT" | sed "s/^/  /"
  echo "   first and repeated read in one process (microseconds): $(HOME="$home" "$BUILD_DIR/bench/state/bench_state_load" --repeat)"
  local bridge_runs=$RUNS
  [ "$n" -ge 1000000 ] && bridge_runs=3
  echo "   through the real program's bridge ($bridge_runs runs):"
  node "$ROOT/bench/state/bridge.js" "$home/.velorin-desktop/state.json" "$bridge_runs" "$IDLE" "$n" |
    tee -a "$REPORT" | sed "s/^/     /"
  rm -rf "$home"
}
for n in $SIZES; do measure "$n" int "int-$n"; done
measure 100000 float float-100000
echo "== growth: cost per record at the largest file against the smallest (1.00 is linear)"
awk -v sizes="$SIZES" '
  BEGIN { n = split(sizes, s, " "); small = s[1]; large = s[n] }
  / us\/record/ { rec = $0; sub(/^ */, "", rec); name = substr(rec, 1, index(rec, "  ") - 1)
                  for (i = 1; i <= NF; i++) if ($i == "us/record") per = $(i - 1)
                  seen[name]++; if (seen[name] == 1) first[name] = per; if (seen[name] == n) last[name] = per }
  /per record/ { for (i = 1; i <= NF; i++) if ($i == "us") per = $(i - 1)
                  name = "get_state through the bridge"; seen[name]++
                  if (seen[name] == 1) first[name] = per; if (seen[name] == n) last[name] = per }
  END { for (name in first) if (name in last) printf "  %-30s %s -> %s us per record: %.2f\n", name, first[name], last[name], last[name] / first[name] }
' "$REPORT"
