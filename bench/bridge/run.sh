#!/usr/bin/env bash
# The bridge and the previews against a bare WebKitGTK window with a plain
# script-message handler, in one run (a fresh window per side and run): round
# trips a second of a trivial command and of an answer of about 1 MB, and a
# 1 MB text and a 20 MB image shown as previews against the same bytes shown
# by the plain page, with a command's longest round trip meanwhile.
#   DISPLAY=:N bench/bridge/run.sh [RUNS]     (default 3)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export VELORIN_BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$VELORIN_BUILD_DIR" --quiet velorin-desktop bench_bridge_plain
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
exec node "$ROOT/bench/bridge/run.js" "${1:-3}"
