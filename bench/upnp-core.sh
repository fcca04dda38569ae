#!/usr/bin/env bash
# Whether the response parser (fed one byte at a time) and the XML reader stay
# linear: a 16 KiB head with a 256 KiB chunked body and a 256 KiB description,
# each beside a quarter-size input; prints both ratios (target: at most 5).
# Run by hand:
#   bench/upnp-core.sh [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool upnp_core_benchmark)
"$tool" "$@"
