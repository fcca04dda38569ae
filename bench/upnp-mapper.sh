#!/usr/bin/env bash
# The port mapper's map and delete of one TCP mapping from the lab's LAN host
# (ua) against the lab's router (miniupnpd), beside upnpc adding and deleting
# the same external port and protocol at the router's description; rounds
# alternate. The mapper's time leaves out discovery; upnpc's is the wall time
# of its two runs, each of which reads the description. Prints the medians and
# our ratio to upnpc (target: at most 1.0). Run by hand as root:
#   bench/upnp-mapper.sh [ROUNDS]
# Needs root: the lab is network namespaces.
set -euo pipefail
source "$(dirname "$0")/common.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=4
tool=$(bench_tool upnp_mapper_benchmark)
rounds=${1:-40}
upnp_lab vbench-upnp
description=http://$router:2189/rootDesc.xml
# upnpc_add_delete PORT: the microseconds of upnpc adding then deleting PORT,
# timed inside ua so that entering the namespace counts on neither side.
upnpc_add_delete() {
  in_ua bash -ec 'start=${EPOCHREALTIME/./}
    upnpc -u "$1" -a "$2" "$3" "$3" TCP 1800 >/dev/null && upnpc -u "$1" -d "$3" TCP >/dev/null
    end=${EPOCHREALTIME/./}
    echo $((end - start))' upnpc "$description" "$client" "$1"
}

ours=() upnpc=()
for round in $(seq "$rounds"); do
  port=$((44000 + round))
  ours+=("$(in_ua "$tool" map --router $router --client $client --interface eth0 --port $port)")
  upnpc+=("$(upnpc_add_delete $port)")
done

mine=$(median "${ours[@]}") baseline=$(median "${upnpc[@]}")
share=$(quotient "$mine" "$baseline")
printf 'map+delete %8.0f us   upnpc -a/-d %8.0f us   ratio %s   (%s rounds)\n' "$mine" "$baseline" "$share" "$rounds"
score "map+delete / upnpc" "$mine" "$baseline" us "$share" "<= 1.0" "${ours[*]}" "${upnpc[*]}"
