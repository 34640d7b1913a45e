#!/usr/bin/env bash
# The data reset against the plain tools doing the same work, alternated run
# by run: a local reset over two roots of FILES files and 1,000 markers
# against `find <roots> -name .velorin-group.json -type f -delete` plus
# `rm -rf` of a copy of the data folder; and a clean-up of DOCS documents
# over TLS against the fake service against the same listing and deletion
# requests sent one after another by one curl process over one connection.
# Prints medians and ratios.
#   bench/reset/run.sh [RUNS] [FILES] [DOCS]     (default 7, 100000 and 2000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_reset
exec "$BUILD_DIR/bench/reset/bench_reset" "${1:-7}" "${2:-100000}" "${3:-2000}"
