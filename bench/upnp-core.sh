#!/usr/bin/env bash
# Whether the response parser (fed one byte at a time) and the XML reader stay
# linear: a 16 KiB head with a 256 KiB chunked body and a 256 KiB description,
# each beside a quarter-size input; prints both ratios (target: at most 5).
# Run by hand:
#   bench/upnp-core.sh [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool upnp_core_benchmark)
# The tool exits 1 when a ratio misses its target: a figure for the table, not
# a failed run.
reported "$tool" "$@" || [ $? -eq 1 ]
# Each line: "LABEL: full F ms, quarter Q ms, ratio R (target <= 5.0)".
while IFS=$'\t' read -r label full quarter share; do
  score "$label, full / quarter" "$full" "$quarter" ms "$share" "<= 5"
done < <(sed -nE 's/^(.*): full ([0-9.]+) ms, quarter ([0-9.]+) ms, ratio ([0-9.]+) .*/\1\t\2\t\3\t\4/p' <<<"$report")
