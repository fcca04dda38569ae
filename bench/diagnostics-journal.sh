#!/usr/bin/env bash
# What appending to a diagnostics journal costs its callers: `append` from
# four threads at once while the journal writes on the blocking-work pool
# (default limits, a fresh folder), beside the same details pushed into a
# vector behind a mutex in the same run; rounds alternate. Prints both
# medians in nanoseconds per append and our ratio to the baseline (target:
# at most 4):
#   bench/diagnostics-journal.sh [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool diagnostics_journal_benchmark)
rounds=${1:-200}
folder=$(mktemp -d /var/tmp/diagnostics-journal.XXXXXX)
trap 'rm -rf "$folder"' EXIT

ours=() baseline=()
while read -r journal byHand; do
  ours+=("$journal")
  baseline+=("$byHand")
done < <("$tool" "$folder" "$rounds")

journal=$(median "${ours[@]}")
byHand=$(median "${baseline[@]}")
share=$(quotient "$journal" "$byHand")
printf 'append %8.0f ns   locked vector %8.0f ns   ratio %s (target at most 4)\n' "$journal" "$byHand" "$share"
score "append / locked vector" "$journal" "$byHand" ns "$share" "<= 4" "${ours[*]}" "${baseline[*]}"
