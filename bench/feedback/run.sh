#!/usr/bin/env bash
# The feedback poll at rest with 100,000 tracked documents: the requests the
# service sees each minute and the CPU of the program and its web process,
# beside a bare WebKitGTK window running at the same time (and the same
# program with one tracked document).
#   DISPLAY=:N bench/feedback/run.sh [MINUTES] [DOCUMENTS]     (default 5 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR="$BUILD_DIR"
ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service bench_startup_bare
exec node "$ROOT/bench/feedback/run.js" "${1:-5}" "${2:-100000}"
