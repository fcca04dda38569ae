#!/usr/bin/env bash
# Goodput of two adaptive tunnels over an attached TCP stream carrier beside
# the byte stream's own loopback TCP benchmark, in the same run:
#   N bytes (256 MiB unless given) host to controller through a host and a
#     controller tunnel whose sessions attached a TCP carrier on 127.0.0.1
#     (the controller's direct dial, the host's listener and attachment),
#     once both carry their stream over it, byte-exact;
#   the traversal byte stream alone over a loopback TCP connection
#     (bench/TraversalByteStreamBenchmark.cpp, its best of 4).
# The tunnel must reach 80 % of the stream alone. Rounds alternate between
# the two; the best of 3 counts. Run by hand:
#   bench/tcp-carrier-tunnel.sh [BYTES]
# Needs no root: everything stays on loopback.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool tcp_carrier_tunnel_benchmark)
stream_tool=$(bench_tool traversal_stream_benchmark)
bytes=${1:-268435456}

# The stream benchmark reports MB/s; the rounds are kept in bytes per second.
stream_goodput() {
  "$stream_tool" --benchmark_filter=streamGoodputOverLoopbackTCP 2>/dev/null |
    awk '/^stream goodput over loopback TCP/ { print $(NF - 1) * 1e6 }'
}

tunnel_rounds=() stream_rounds=()
for round in 1 2 3; do
  tunnel_rounds+=("$("$tool" tunnel --bytes "$bytes")")
  stream_rounds+=("$(stream_goodput)")
done

tunnel=$(best "${tunnel_rounds[@]}")
stream=$(best "${stream_rounds[@]}")
share=$(ratio "$tunnel" "$stream")
printf 'tunnel goodput, TCP carrier on loopback   %10.2f MB/s\n' "$(megabytes "$tunnel")"
printf 'byte stream alone over loopback TCP       %10.2f MB/s\n' "$(megabytes "$stream")"
printf 'tunnel / stream alone: %s %%: %s\n' "$share" "$(verdict "$share" 80)"
