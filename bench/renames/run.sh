#!/usr/bin/env bash
# RENAMES renames through rename_entry with a state.json of RECORDS file
# records (each rename moves one record, so each rewrites the state file)
# against a shell loop doing the same renames and writing a file of the
# same size in the same way (a temporary forced to disk, then renamed over
# state.json), alternated run by run; prints medians and ratios.
#   bench/renames/run.sh [RUNS] [RENAMES] [RECORDS]     (default 3, 1000 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_renames
exec "$BUILD_DIR/bench/renames/bench_renames" "${1:-3}" "${2:-1000}" "${3:-100000}"
