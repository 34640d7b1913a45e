#!/usr/bin/env bash
# summarizeSetupSyncRoots of the built page over 100,000 files and 100,000
# tasks under 20 roots, against a plain pass over the same state, side by
# side in one node process; prints medians and the ratio.
#   bench/setup/run.sh [RUNS] [FILES]     (default 15 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet
cd "$ROOT"
exec node bench/setup/bench.js "$BUILD_DIR" "${1:-15}" "${2:-100000}"
