#!/usr/bin/env bash
# Goodput of two adaptive tunnels over an attached TCP stream carrier beside
# the byte stream's own loopback TCP benchmark, in the same run:
#   N bytes (256 MiB unless given) host to controller through a host and a
#     controller tunnel whose sessions attached a TCP carrier on 127.0.0.1
#     (the controller's direct dial, the host's listener and attachment),
#     once both carry their stream over it, byte-exact. The two tunnels run
#     in two processes, each with its own traversal thread, as on the two
#     machines of a real session: in one process both ends' TLS and packet
#     authentication would share one thread, which the stream alone below
#     never does;
#   the traversal byte stream alone over a loopback TCP connection
#     (bench/TraversalByteStreamBenchmark.cpp, its best of 4): the target's
#     baseline, its two ends on two threads and without TLS;
#   the attached carrier alone under two bare byte streams in one process
#     (bench/traversal-tcp-carrier.sh --loopback): what the tunnel's
#     sessions add to the carrier.
# The tunnel must reach 70 % of the stream alone. Rounds alternate between
# the two; the median of 3 counts. Run by hand:
#   bench/tcp-carrier-tunnel.sh [BYTES]
# Needs no root: everything stays on loopback.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool tcp_carrier_tunnel_benchmark)
stream_tool=$(bench_tool traversal_stream_benchmark)
carrier_tool=$(bench_tool traversal_tcp_carrier_benchmark)
bytes=${1:-268435456}

# The stream benchmark reports MB/s; the rounds are kept in bytes per second.
stream_goodput() {
  "$stream_tool" --benchmark_filter=streamGoodputOverLoopbackTCP 2>/dev/null |
    awk '/^stream goodput over loopback TCP/ { print $(NF - 1) * 1e6 }'
}

# The carrier benchmark reports MB/s as well.
carrier_goodput() {
  "$carrier_tool" loopback --bytes "$bytes" 2>/dev/null | awk '/^attached carrier/ { print $3 * 1e6 }'
}

tunnel_rounds=() stream_rounds=() carrier_rounds=()
for round in 1 2 3; do
  tunnel_rounds+=("$("$tool" tunnel --bytes "$bytes")")
  stream_rounds+=("$(stream_goodput)")
  carrier_rounds+=("$(carrier_goodput)")
done

tunnel=$(median "${tunnel_rounds[@]}")
stream=$(median "${stream_rounds[@]}")
carrier=$(median "${carrier_rounds[@]}")
share=$(ratio "$tunnel" "$stream")
carrier_share=$(ratio "$tunnel" "$carrier")
printf 'tunnel goodput, TCP carrier on loopback   %10.2f MB/s\n' "$(megabytes "$tunnel")"
printf 'byte stream alone over loopback TCP       %10.2f MB/s\n' "$(megabytes "$stream")"
printf 'attached carrier alone, one process       %10.2f MB/s\n' "$(megabytes "$carrier")"
printf 'tunnel / stream alone: %s %%: %s\n' "$share" "$(verdict "$share" 70)"
printf 'tunnel / attached carrier alone: %s %%\n' "$carrier_share"
score "tunnel / stream alone" "$(megabytes "$tunnel")" "$(megabytes "$stream")" MB/s "$share %" ">= 70 %" \
  "$(in_megabytes "${tunnel_rounds[@]}")" "$(in_megabytes "${stream_rounds[@]}")"
score "tunnel / attached carrier alone" "$(megabytes "$tunnel")" "$(megabytes "$carrier")" MB/s "$carrier_share %" "—" \
  "$(in_megabytes "${tunnel_rounds[@]}")" "$(in_megabytes "${carrier_rounds[@]}")"
