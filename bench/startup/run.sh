#!/usr/bin/env bash
# Start-up and memory of velorin-desktop against a bare WebKitGTK window,
# alternated in one run (bench/support/pair_run.c); prints medians and the
# ratios of ours to each bare window:
#   - bare-line: a bare window on a one-line page (the goals' yardstick);
#   - bare-tuned: the same, with the engine settings ours uses for its
#     embedded page (like with like for the program's own overhead);
#   - bare-page: a bare window on our own page (the same markup and script).
# Start-up: exec to the first answered command, and to the first drawn
# screen with the settings applied (the page's own mark; the bare windows
# mark the frame after their answer), beside the bare windows' first answer;
# peak memory of the largest process and of all processes until then; and
# the marks of the start-up phases ("[bench] ..." lines under
# VELORIN_BENCH_STARTUP=1). At rest: resident memory after REST seconds.
#   bench/startup/run.sh [RUNS] [REST_RUNS] [REST_SECONDS]   (default 9, 3, 60; needs a display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
RUNS=${1:-9}
REST_RUNS=${2:-3}
REST=${3:-60}

ninja -C "$BUILD_DIR" --quiet velorin-desktop bench_startup_bare bench_pair_run
[ -n "${DISPLAY:-}" ] || { echo "run.sh needs a display (DISPLAY is not set)" >&2; exit 1; }
PAIR_RUN="$BUILD_DIR/bench/support/bench_pair_run"
BARE="$BUILD_DIR/bench/startup/bench_startup_bare"

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
# All run on one scratch profile, never the user's, kept across the runs (a
# warm profile). Ours is signed out, shows the login screen, skips the intro
# and keeps its token in the settings file.
export HOME="$SCRATCH" XDG_DATA_HOME="$SCRATCH/data" XDG_CACHE_HOME="$SCRATCH/cache" XDG_CONFIG_HOME="$SCRATCH/config"
export VELORIN_BENCH_STARTUP=1 NO_AT_BRIDGE=1
mkdir -p "$SCRATCH/.velorin-desktop"
printf '{"skip_intro":true,"use_keychain":false}' > "$SCRATCH/.velorin-desktop/config.json"

PROGRAMS=(-- ours "$BUILD_DIR/velorin-desktop" -- bare-line "$BARE" --line -- bare-tuned "$BARE" --tuned --line
  -- bare-page "$BARE" "$BUILD_DIR/page")
echo "== start-up, $RUNS runs"
"$PAIR_RUN" -n "$RUNS" -w 2 -t 60 \
  -m 'main=[bench] main entered' -m 'context=[bench] context built' -m 'host=[bench] host built' \
  -m 'view=[bench] view created' -m 'shown=[bench] window shown' -m 'committed=[bench] page committed' \
  -m 'received=[bench] first command received' \
  -m 'answer=[bench] first command answered' -m 'screen=[bench] first screen drawn' \
  -x answer/answer -x screen/answer -e screen "${PROGRAMS[@]}"
echo "== at rest after $REST s, $REST_RUNS runs"
"$PAIR_RUN" -n "$REST_RUNS" -w 0 -s "$REST" "${PROGRAMS[@]}"
echo "goals: answer/answer and screen/answer against bare-line at most 1.15; rest largest against bare-line at most 1.05"
