#!/usr/bin/env bash
# Goodput of two adaptive tunnels over a direct UDP path beside what bounds
# it, in the same run:
#   N bytes (256 MiB unless given) host to controller through a host and a
#     controller tunnel on loopback (loopback candidates, datagrams permitted)
#     once both have selected a direct UDP path, byte-exact. The two tunnels
#     run in two processes, each with its own traversal thread, as on the two
#     machines of a real session: in one process both ends' seal and open
#     would share one thread, four passes of authentication per byte on one
#     core, which the QUIC carrier alone with a thread per end never meets;
#   the same transfer over the QUIC carrier's two ends joined directly on a
#     loopback UDP pair, without a session around them, a thread per end (the
#     target's baseline), and once with both ends on one thread, for
#     comparison with earlier runs;
#   half the single-core HMAC-SHA-256 rate on 1200-byte packets (openssl
#     speed), since every byte is authenticated twice: in the byte stream's
#     segments and in the UDP packets that carry QUIC.
# The tunnel must reach 60 % of the QUIC carrier alone; the CPU seconds
# each GiB costs the busier tunnel end and one end of the QUIC carrier alone
# (its process's time halved) are printed beside it. Rounds alternate
# between the two; the median of 5 counts. Run by hand:
#   bench/direct-udp-tunnel.sh [BYTES]
# Needs no root: everything stays on loopback.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool direct_udp_tunnel_benchmark)
bytes=${1:-268435456}

# What the runs print besides their goodput ("CPU seconds per GiB" among it)
# is kept apart and shown once they are over.
cpu=$(mktemp -d)
trap 'rm -rf "$cpu"' EXIT
tunnel_rounds=() quic_rounds=() quic_one_thread_rounds=()
for round in 1 2 3 4 5; do
  tunnel_rounds+=("$("$tool" tunnel --bytes "$bytes" 2>>"$cpu/tunnel")")
  quic_rounds+=("$("$tool" quic --bytes "$bytes" 2>>"$cpu/quic")")
  quic_one_thread_rounds+=("$("$tool" quic --bytes "$bytes" --one-thread yes)")
done
cat "$cpu/tunnel" "$cpu/quic" >&2
# A tunnel's busier end, and one end of the QUIC carrier alone, in CPU seconds per GiB.
mapfile -t tunnel_cpu < <(awk '/^CPU seconds per GiB: host/ { print ($6 > $8 ? $6 : $8) }' "$cpu/tunnel")
mapfile -t quic_cpu < <(awk '/^CPU seconds per GiB: each end/ { print $7 }' "$cpu/quic")

# The hmac line gives the rate in thousands of bytes per second.
hmac_rate=$(openssl speed -hmac sha256 -bytes 1200 -seconds 3 2>/dev/null |
  awk '/^hmac/ { sub(/k$/, "", $NF); print $NF * 1000 }')
hmac_ceiling=$(python3 -c "import sys; print(float(sys.argv[1]) / 2)" "$hmac_rate")

tunnel_goodput=$(median "${tunnel_rounds[@]}")
quic_goodput=$(median "${quic_rounds[@]}")
quic_one_thread_goodput=$(median "${quic_one_thread_rounds[@]}")
share=$(ratio "$tunnel_goodput" "$quic_goodput")
one_thread_share=$(ratio "$tunnel_goodput" "$quic_one_thread_goodput")
hmac_share=$(ratio "$tunnel_goodput" "$hmac_ceiling")
printf 'tunnel goodput, direct UDP on loopback   %10.2f MB/s\n' "$(megabytes "$tunnel_goodput")"
printf 'QUIC carrier alone, a thread per end     %10.2f MB/s\n' "$(megabytes "$quic_goodput")"
printf 'QUIC carrier alone, one thread           %10.2f MB/s\n' "$(megabytes "$quic_one_thread_goodput")"
printf 'half the HMAC-SHA-256 rate, 1200 bytes   %10.2f MB/s\n' "$(megabytes "$hmac_ceiling")"
printf 'tunnel / QUIC carrier, a thread per end: %s %%: %s\n' "$share" "$(verdict "$share" 60)"
printf 'tunnel / QUIC carrier on one thread: %s %%\n' "$one_thread_share"
printf 'tunnel / HMAC ceiling: %s %%\n' "$hmac_share"
printf 'CPU seconds per GiB, the busier end: tunnel %.2f, QUIC carrier alone %.2f\n' \
  "$(median "${tunnel_cpu[@]}")" "$(median "${quic_cpu[@]}")"
tunnel=$(megabytes "$tunnel_goodput")
score "tunnel / QUIC, a thread per end" "$tunnel" "$(megabytes "$quic_goodput")" MB/s "$share %" ">= 60 %" \
  "$(in_megabytes "${tunnel_rounds[@]}")" "$(in_megabytes "${quic_rounds[@]}")"
score "tunnel / QUIC, one thread" "$tunnel" "$(megabytes "$quic_one_thread_goodput")" MB/s "$one_thread_share %" "—" \
  "$(in_megabytes "${tunnel_rounds[@]}")" "$(in_megabytes "${quic_one_thread_rounds[@]}")"
score "tunnel / half the HMAC rate" "$tunnel" "$(megabytes "$hmac_ceiling")" MB/s "$hmac_share %" "—"
score "CPU per GiB, tunnel end / QUIC end" "$(median "${tunnel_cpu[@]}")" "$(median "${quic_cpu[@]}")" s \
  "$(quotient "$(median "${tunnel_cpu[@]}")" "$(median "${quic_cpu[@]}")")" "—" "${tunnel_cpu[*]}" "${quic_cpu[*]}"
