#!/usr/bin/env bash
# Goodput of a traversal byte stream over the attached TCP carrier (peer TLS,
# attachment exchange, carrier frames and probes) beside the same stream over
# a plain length-framed TCP connection, in the same run:   target ≥ 70 %
#   traversal-tcp-carrier.sh [BYTES]             over a veth pair between two
#                                                network namespaces (root)
#   traversal-tcp-carrier.sh --loopback [BYTES]  both ends in one process on
#                                                127.0.0.1 (no root)
# Nothing leaves the machine. BYTES defaults to 256 MiB.
# Needs root unless --loopback.
set -euo pipefail
source "$(dirname "$0")/common.sh"
loopback=false
if [ "${1:-}" = "--loopback" ]; then loopback=true; shift; fi
bytes=${1:-268435456}
tool=$(bench_tool traversal_tcp_carrier_benchmark)

if $loopback; then
  exec "$tool" loopback --bytes "$bytes"
fi

trap bench_cleanup EXIT
a=vtcp-bench-a b=vtcp-bench-b
veth_pair "$a" "$b" 10.78.0

# One carrier: the server in namespace a, the sender in b; the sender's goodput.
measure() {
  local carrier=$1 port=$2
  ip netns exec "$a" "$tool" serve --port "$port" --carrier "$carrier" --bytes "$bytes" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do
    ip netns exec "$a" ss -Htln "sport = :$port" | grep -q . && break
    sleep 0.1
  done
  ip netns exec "$b" "$tool" send --host 10.78.0.1 --port "$port" --carrier "$carrier" --bytes "$bytes"
}

# Rounds alternate between the carriers.
plain_rounds=() attached_rounds=()
for round in 0 1 2; do
  plain_rounds+=("$(measure plain $((47021 + 2 * round)))")
  attached_rounds+=("$(measure tls $((47022 + 2 * round)))")
done
plain=$(median "${plain_rounds[@]}")
attached=$(median "${attached_rounds[@]}")
share=$(ratio "$attached" "$plain")
printf 'plain TCP carrier   %8.0f MB/s\n' "$(megabytes "$plain")"
printf 'attached carrier    %8.0f MB/s   %s %% of plain: %s\n' "$(megabytes "$attached")" "$share" "$(verdict "$share" 70)"
score "attached / plain carrier" "$(megabytes "$attached")" "$(megabytes "$plain")" MB/s "$share %" ">= 70 %" \
  "$(in_megabytes "${attached_rounds[@]}")" "$(in_megabytes "${plain_rounds[@]}")"
