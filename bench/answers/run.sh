#!/usr/bin/env bash
# In the real web view, alternated in one run, medians and ratios: every
# list pane (notifications, activity, invitations, feedback, Explore)
# refreshed from answers of 100,000 entries each, beside the same panes
# from answers of 200, while a command's round trip (the page's own
# get_state, timer delay included) is sampled every 10 ms; and the peak
# resident memory of the web process and of the program.
#   bench/answers/run.sh [RUNS] [ENTRIES]   (defaults 3 and 100000; needs a display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet velorin-desktop fake-service
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
export VELORIN_BUILD_DIR="$BUILD_DIR"
exec node "$ROOT/bench/answers/run.js" "${1:-3}" "${2:-100000}"
