#!/usr/bin/env bash
# The port-mapping engine from the lab's LAN host (ua) against the lab's
# router (miniupnpd), UPnP alone: a demand until its mapping is installed
# plus the withdrawal until it is deleted and its record finished, four
# durable journal saves in all, beside the port mapper alone mapping and
# deleting the same port (its tool, bench/upnp-mapper.sh's). Rounds
# alternate; the engine's discovery is warmed by a first round, the mapper's
# is left out of its time. Prints the medians and the ratio (target: at most
# 1.5). Run by hand as root:
#   bench/mapping-engine.sh [ROUNDS]
# Needs root: the lab is network namespaces.
set -euo pipefail
source "$(dirname "$0")/common.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=4
engine=$(bench_tool mapping_engine_benchmark)
mapper=$(bench_tool upnp_mapper_benchmark)
rounds=${1:-30}
upnp_lab vbench-engine
journal=$(mktemp -d)
trap 'bash "$root/tests/netlab/netlab.sh" down "$lab" >/dev/null 2>&1 || true; rm -rf "$journal"' EXIT

coproc ENGINE { in_ua "$engine" rounds --journal "$journal"; }
# engine_round PORT: the microseconds of the engine's round on PORT.
engine_round() {
  echo "$1" >&"${ENGINE[1]}"
  local time
  read -r time <&"${ENGINE[0]}"
  [ "$time" != failed ] || { echo "the engine's round on port $1 failed" >&2; exit 1; }
  echo "$time"
}

engine_round 45000 >/dev/null
ours=() alone=()
for round in $(seq "$rounds"); do
  port=$((45000 + round))
  ours+=("$(engine_round $port)")
  alone+=("$(in_ua "$mapper" map --router $router --client $client --interface eth0 --port $port)")
done
exec {ENGINE[1]}>&-
wait

mine=$(median "${ours[@]}") baseline=$(median "${alone[@]}")
share=$(quotient "$mine" "$baseline")
printf 'engine demand+withdrawal %8.0f us   mapper map+delete %8.0f us   ratio %s   (%s rounds)\n' "$mine" \
  "$baseline" "$share" "$rounds"
score "demand+withdrawal / mapper" "$mine" "$baseline" us "$share" "<= 1.5" "${ours[*]}" "${alone[*]}"
