#!/usr/bin/env bash
# Soak: the real program against a silent service, then a working one,
# sampled every 30 s (threads, resident memory, connections), with the time
# each poll took to reach the service again. Not part of scripts/test.
#   bench/soak/run.sh [SILENT_SECONDS] [WORKING_SECONDS]   (default 600 300)
# Needs a display, and the Secret Service session the tests use is not
# needed (the token lives in the file).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR="$BUILD_DIR"
exec node "$ROOT/bench/soak/run.js" "${1:-600}" "${2:-300}"
