#!/usr/bin/env bash
# The largest poll answer (a notifications page at the list limit's size
# class) fetched through a real nginx compressing with gzip and with brotli,
# against the same answer sent uncompressed, alternated run by run: bytes on
# the wire (nginx's $bytes_sent) and the median time, over loopback at full
# speed and over a link nginx limits to RATE bytes a second.
#   bench/compression/run.sh [RUNS] [EVENTS] [RATE]     (default 9, 40000, 2000000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
ninja -C "$BUILD_DIR" --quiet bench_compression
exec "$BUILD_DIR/bench/compression/bench_compression" "${1:-9}" "${2:-40000}" "${3:-2000000}"
