#!/usr/bin/env bash
# Many sessions at once through the service's relay, all on loopback: 1, 16
# and 64 sessions, each a host sending 64 KiB chunks to its controller under
# the relay channel's host pacing (7 MB/s) and the relay's window, every side
# on its own TLS connection from a loopback address of its own. Each count
# runs on the service's default loop threads (one per core) and, as the
# baseline, on --threads 1:
#   the goodput of all sessions together, as a share of what their pacing
#     offered;                                  target at 64 sessions ≥ 85 %
#   Jain's fairness index of the sessions' goodputs (1 when all carry alike)
#     and the smallest session's goodput over the largest's;
#                                               target at 64 sessions ≥ 0.95
# The tool hosts the relay on the service's own server (TLS with a test
# authority's certificate) and grants the sessions. Rounds alternate between
# the default and one thread; of 3, the round with the best goodput counts.
# Each run lasts a few seconds: a round is about 20 s.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool relay_sessions_benchmark)

localhost_authority

# carried SESSIONS [--threads N]: "GOODPUT OFFERED JAIN SMALLEST/LARGEST" of one run.
carried() {
  "$tool" paced --sessions "$1" "${certificate[@]}" --ca "$work/ca.pem" "${@:2}"
}

# best_round LINE...: the line of the round with the best goodput (its first field).
best_round() { python3 -c "import sys; print(max(sys.argv[1:], key=lambda line: float(line.split()[0])))" "$@"; }

counts=(1 16 64)
declare -A runs
for round in 1 2 3; do
  for sessions in "${counts[@]}"; do
    runs[default,$sessions]+="$(carried "$sessions")"$'\n'
    runs[single,$sessions]+="$(carried "$sessions" --threads 1)"$'\n'
  done
done

printf '%8s  %-9s %12s  %9s  %6s  %9s\n' sessions threads goodput 'of pacing' Jain 'min/max'
for sessions in "${counts[@]}"; do
  for threads in default single; do
    mapfile -t lines < <(printf '%s' "${runs[$threads,$sessions]}")
    read -r goodput offered jain spread <<<"$(best_round "${lines[@]}")"
    label=$([ "$threads" = default ] && echo "default" || echo "1")
    printf '%8s  %-9s %7.1f MB/s  %7s %%  %6.3f  %9.2f\n' "$sessions" "$label" "$(megabytes "$goodput")" \
      "$(ratio "$goodput" "$offered")" "$jain" "$spread"
    if [ "$sessions" = 64 ] && [ "$threads" = default ]; then aim=("$goodput" "$offered" "$jain"); fi
  done
done

share=$(ratio "${aim[0]}" "${aim[1]}")
fair=$(python3 -c "import sys; print('meets' if float(sys.argv[1]) >= 0.95 else 'BELOW')" "${aim[2]}")
printf '64 sessions on the default threads: %s %% of pacing: %s; Jain %.3f: %s the 0.95 target\n' "$share" \
  "$(verdict "$share" 85)" "${aim[2]}" "$fair"
score "64 sessions, goodput / pacing" "$(megabytes "${aim[0]}")" "$(megabytes "${aim[1]}")" MB/s "$share %" ">= 85 %"
score "64 sessions, Jain's fairness" "${aim[2]}" 1 "" "${aim[2]}" ">= 0.95"
