#!/usr/bin/env bash
# Goodput of two adaptive tunnels beside what bounds it, in the same run:
#   N bytes (256 MiB unless given) host to controller through a host and a
#     controller tunnel started over one in-memory relay, byte-exact;
#   the same transfer through two bare byte streams over the same kind of
#     in-memory relay, without a session around them;
#   the single-core HMAC-SHA-256 rate (openssl speed), since every byte is
#     authenticated at both ends.
# The tunnel must reach 80 % of the bare streams. Rounds alternate between
# the two; the median of 3 counts. Run by hand:
#   bench/adaptive-tunnel.sh [BYTES]
# Needs no root: nothing leaves the process.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool adaptive_tunnel_benchmark)
bytes=${1:-268435456}

tunnel_rounds=() stream_rounds=()
for round in 1 2 3; do
  tunnel_rounds+=("$("$tool" tunnel --bytes "$bytes")")
  stream_rounds+=("$("$tool" stream --bytes "$bytes")")
done

tunnel_goodput=$(median "${tunnel_rounds[@]}")
stream_goodput=$(median "${stream_rounds[@]}")
share=$(ratio "$tunnel_goodput" "$stream_goodput")
printf 'tunnel goodput, in-memory relay      %10.2f MB/s\n' "$(megabytes "$tunnel_goodput")"
printf 'byte stream alone, in-memory relay   %10.2f MB/s\n' "$(megabytes "$stream_goodput")"
printf 'tunnel / byte stream: %s %%: %s\n' "$share" "$(verdict "$share" 80)"
score "tunnel / byte stream" "$(megabytes "$tunnel_goodput")" "$(megabytes "$stream_goodput")" MB/s "$share %" ">= 80 %" \
  "$(in_megabytes "${tunnel_rounds[@]}")" "$(in_megabytes "${stream_rounds[@]}")"
echo "openssl speed -hmac sha256 (the authentication ceiling):"
openssl speed -hmac sha256 -seconds 3 2>/dev/null | grep -E '^(type|hmac)'
