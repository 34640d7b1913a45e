#!/usr/bin/env bash
# The Files pane at folders of 1,000, 20,000 and 100,000 entries in the real
# program against a bare list in the same engine and a bare list recycling
# the same window of plain rows as it scrolls, one program start per side
# and round, alternated: the first rows on screen (and the whole list drawn)
# against list_dir's answer plus one frame, the longest unanswered moment of
# a command sampled every 10 ms while the folder opens and is flung end to
# end, the web process's added memory against the listing kept with a bare
# list of the rows on screen, the frames of the fling, and one key press in
# the grid against a bare focus move.
#   DISPLAY=:N bench/files/run.sh [RUNS] [SIZES]     (default 3 and "1000 20000 100000")
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export VELORIN_BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$VELORIN_BUILD_DIR" --quiet velorin-desktop
exec node "$ROOT/bench/files/run.js" "${1:-3}" "${2:-1000 20000 100000}"
