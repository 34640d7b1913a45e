#!/usr/bin/env bash
# refreshBrowser of a folder of 10,000 files in the real web view, against a
# plain reference in the same page: list_dir and get_state through the bridge
# and 10,000 rows appended with textContent in one fragment. Runs alternate;
# prints medians and the ratio.
#   DISPLAY=:N bench/browser/run.sh [RUNS] [ENTRIES]     (default 9 and 10000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export VELORIN_BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$VELORIN_BUILD_DIR" --quiet velorin-desktop
exec node "$ROOT/bench/browser/run.js" "${1:-9}" "${2:-10000}"
