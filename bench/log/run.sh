#!/usr/bin/env bash
# The page's log in the real web view: the cost of one more line at 100,
# 1,000 and 10,000 lines written, with the logs card shown and hidden, and of
# 10,000 lines written at once, against a plain reference in the same card
# (the same lines appended as text nodes to a bare element with the log box's
# look). Sides alternate; prints medians and ratios.
#   DISPLAY=:N bench/log/run.sh [RUNS] [LINES_PER_RUN]     (default 5 and 200)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export VELORIN_BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$VELORIN_BUILD_DIR" --quiet velorin-desktop
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
exec node "$ROOT/bench/log/run.js" "${1:-5}" "${2:-200}"
