#!/usr/bin/env bash
# In the real web view, alternated in one run, medians and ratios:
#  - one feedback poll pass over 1,000 tracked documents against the fake
#    service on 127.0.0.1, beside the same 1,000 GETs made by one curl run
#    with --no-sessionid and "Connection: close" (a new TLS connection each);
#  - the Markdown preview of a 1,000,000-byte file beside the plain-text
#    preview of the same bytes: shown (the preview call's end), built whole,
#    and from the click to the first frame drawn with it.
#   bench/documents/run.sh [RUNS]        (default 5; needs a display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR="$BUILD_DIR"
exec node "$ROOT/bench/documents/run.js" "${1:-5}"
