#!/usr/bin/env bash
# Cold start (exec to the page's first command answered) and peak memory of
# velorin-desktop against a bare WebKitGTK window loading the same page,
# measured alternately in one run; prints medians and their ratio.
#   bench/startup/run.sh [RUNS]        (default 7; needs a display)
# The program exits after its first answered command when
# VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND=1 is set.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-7}

ninja -C "$BUILD_DIR" --quiet velorin-desktop bench_startup_bare bench_startup_measure
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
# Both run on a scratch profile, never the user's.
export HOME="$SCRATCH" XDG_DATA_HOME="$SCRATCH/data" XDG_CACHE_HOME="$SCRATCH/cache"
export VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND=1 NO_AT_BRIDGE=1

"$BUILD_DIR/bench/startup/bench_startup_measure" "$RUNS" \
  velorin-desktop "$BUILD_DIR/velorin-desktop" -- \
  bare-webkitgtk "$BUILD_DIR/bench/startup/bench_startup_bare" "$BUILD_DIR/page"
