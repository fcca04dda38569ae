#!/usr/bin/env bash
# The cost of a journaled mapping attempt's bookkeeping: `begin` then `finish`
# of one record on a mapping journal over a file store holding 16 records,
# beside a baseline in the same run and folder that makes the same system
# calls on the same bytes by hand (a temporary file written and synced,
# renamed over the target, the folder synced); rounds alternate. Prints both
# medians and our ratio to the baseline (target: at most 1.25). The folder
# should be on the disk the journal will live on (default: a fresh one under
# /var/tmp):
#   bench/mapping-journal.sh [ROUNDS] [FOLDER]
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool mapping_journal_benchmark)
rounds=${1:-200}
folder=${2:-$(mktemp -d /var/tmp/mapping-journal.XXXXXX)}
[ -n "${2:-}" ] || trap 'rm -rf "$folder"' EXIT

ours=() baseline=()
while read -r journal byHand; do
  ours+=("$journal")
  baseline+=("$byHand")
done < <("$tool" "$folder" "$rounds")

journal=$(median "${ours[@]}")
byHand=$(median "${baseline[@]}")
share=$(quotient "$journal" "$byHand")
printf 'begin+finish %8.0f us   baseline %8.0f us   ratio %s (target at most 1.25)\n' "$journal" "$byHand" "$share"
score "begin+finish / by hand" "$journal" "$byHand" us "$share" "<= 1.25" "${ours[*]}" "${baseline[*]}"
