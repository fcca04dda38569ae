#!/usr/bin/env bash
# The time a route race takes to prove a host when its direct stage must pass
# three dead candidates (two silent, one refused), beside one peer TLS dial
# with the hello to the live candidate, in the same run on loopback; prints
# both medians and their ratio (target: at most 1.25). Run by hand:
#   bench/route-race.sh [ROUNDS]
# Needs no root: nothing leaves the loopback interface.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool route_race_benchmark)
reported "$tool" "$@"
score "race / one dial" "$(figure "route race, direct stage over 3 dead + 1 live")" \
  "$(figure "one peer TLS dial + hello, live candidate")" ms "$(figure "ratio")" "<= 1.25"
