#!/usr/bin/env bash
# The time from a controller's relay route start() to the first byte echoed
# through its loopback endpoint (allocation, relay join, both tunnels'
# start, the bridge), beside one POST round trip to the same service, the
# service stand-in plain on loopback; prints both medians and their ratio
# (target: at most 10). Run by hand:
#   bench/relay-route-start.sh [ROUNDS]
# Needs no root: nothing leaves the loopback interface.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool relay_route_start_benchmark)
# Each run alternates its own rounds; five runs, so that one run's service
# start or page cache does not decide the row.
routes=() posts=()
for run in 1 2 3 4 5; do
  reported "$tool" "$@"
  routes+=("$(figure "relay route, start() to first echoed byte")")
  posts+=("$(figure "one POST round trip to the same service")")
done
route=$(median "${routes[@]}") post=$(median "${posts[@]}")
score "route start / POST" "$route" "$post" ms "$(quotient "$route" "$post")" "<= 10" "${routes[*]}" "${posts[*]}"
