#!/usr/bin/env bash
# The time a fresh router client takes from its run to a granted UDP mapping
# from the lab's home router (miniupnpd), over PCP version 2 and over NAT-PMP,
# beside natpmpc asking the same router for the same kind of mapping; rounds
# alternate, each mapping is deleted afterwards. Prints the medians and our
# ratio to natpmpc (target: at most 1.0). Run by hand as root:
#   bench/pcp-grant.sh [ROUNDS]
# Needs root: the lab is network namespaces.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool pcp_grant_benchmark)
rounds=${1:-50}
upnp_lab vbench-pcp

# microseconds COMMAND...: the wall time of one run of COMMAND.
microseconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

pcp=() natpmp=() natpmpc=()
for round in $(seq "$rounds"); do
  port=$((42000 + round))
  pcp+=("$(in_ua "$tool" grant --protocol pcp --router $router --client $client --interface eth0 --port $port)")
  natpmp+=("$(in_ua "$tool" grant --protocol natpmp --router $router --client $client --interface eth0 --port $port)")
  natpmpc+=("$(microseconds in_ua natpmpc -g $router -a $port $port udp 60)")
  in_ua natpmpc -g $router -a $port $port udp 0 >/dev/null
done

baseline=$(median "${natpmpc[@]}")
for name in pcp natpmp; do
  declare -n values=$name
  ours=$(median "${values[@]}")
  share=$(quotient "$ours" "$baseline")
  printf '%-8s %8.0f us   natpmpc %8.0f us   ratio %s\n' "$name" "$ours" "$baseline" "$share"
  score "$name / natpmpc" "$ours" "$baseline" us "$share" "<= 1.0"
done
