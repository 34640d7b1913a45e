#!/usr/bin/env bash
# list_dir of a folder of 100,000 entries (files, folders, links), its
# answer's text included, in the folder's order and in en-US order, against
# `find -printf '%y %s %T@ %f\n'` (which reads the same facts of each entry)
# and each other, and import_folder of 20,000 allowed files in nested folders
# against `cp -R`, alternated on one scratch tree with a warm cache; prints
# medians and ratios.
#   bench/workspace/run.sh [RUNS] [ENTRIES] [LIST_ENTRIES]     (default 9, 20000 and 100000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_workspace
exec "$BUILD_DIR/bench/workspace/bench_workspace" "${1:-9}" "${2:-20000}" "${3:-100000}"
