#!/usr/bin/env bash
# Peak memory of the real program and of its page's web process while
# previewing files of 4 GiB (sparse: an image, a PDF and one of unknown
# type), against the same program at rest, alternated in one run (a fresh
# program each time); beside them, for scale, the preview of an image just
# at the limit. Prints medians and the ratio of each side to rest.
#   bench/preview/run.sh [RUNS]        (default 3; needs a display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR="$BUILD_DIR"
exec node "$ROOT/bench/preview/run.js" "${1:-3}"
