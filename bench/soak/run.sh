#!/usr/bin/env bash
# Soak runs of the real program, signed in against the fake service. Not
# part of scripts/test. Each needs a display.
#   bench/soak/run.sh [SILENT_SECONDS] [WORKING_SECONDS]   (default 600 300)
#     a silent service, then a working one, sampled every 30 s (threads,
#     resident memory, connections), with the time each poll took to reach
#     the service again (run.js);
#   bench/soak/run.sh hour [SECONDS]                        (default 3600)
#     the service's data changing every minute, beside a bare WebKitGTK
#     window: each process's memory every minute and its growth per hour,
#     and its CPU (changing.js);
#   bench/soak/run.sh rest [SECONDS] [ROUNDS]                (default 300 1)
#     CPU at rest of each process, visible and hidden to the tray, against a
#     quiet and a changing service, beside a bare window (changing.js).
#     VELORIN_SOAK_DISPLAYS=":84,:85,..." gives each visible window a display
#     of its own (stacked windows draw each other's exposed parts),
#     VELORIN_SOAK_OTHER_BUILDS="before=DIR,..." runs other builds beside
#     this one, VELORIN_SOAK_TAB=tab-main shows that tab (through WebDriver).
# The Secret Service session the tests use is not needed (the token lives
# in the file).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR="$BUILD_DIR"
case "${1:-}" in
  hour)
    ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service bench_startup_bare
    exec node "$ROOT/bench/soak/changing.js" hour "${2:-3600}" ;;
  rest)
    ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service bench_startup_bare
    exec node "$ROOT/bench/soak/changing.js" rest "${2:-300}" "${3:-1}" ;;
  *)
    ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service
    exec node "$ROOT/bench/soak/run.js" "${1:-600}" "${2:-300}" ;;
esac
