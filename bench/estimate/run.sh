#!/usr/bin/env bash
# estimate_scan, and estimate_sync as the page calls it (through the command
# table, answer text included), against
# `find -P <group folders> -type f -printf '%s %T@\n'` on one scratch tree of
# 100,000 documents in 50 nested group folders (with refused names, links and
# an ignored folder) recorded in state.json; alternated runs with a warm
# cache; prints medians and ratios.
#   bench/estimate/run.sh [RUNS] [FILES]     (default 9 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_estimate
exec "$BUILD_DIR/bench/estimate/bench_estimate" "${1:-9}" "${2:-100000}"
