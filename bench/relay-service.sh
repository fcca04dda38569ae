#!/usr/bin/env bash
# The relay's speed beside socat relaying TLS to TLS, in the same run, all on
# loopback:
#   goodput of 64 KiB chunks between two relay clients (host and controller of
#     one session) through the service's relay, against a TLS stream relayed
#     by socat from one TLS connection to another;          target ≥ 60 %
#   median round trip of a 1 KiB chunk (relay: there, acknowledged, echoed),
#     against the same echo through socat;                  target ≤ 2 ×
#   1 GiB through the relay, byte-exact: SHA-256 at both ends must agree.
# The tool hosts the relay on the service's own server (TLS with a test
# authority's certificate) and grants each run its session; the two clients
# run on threads and loops of their own. Rounds alternate between the relay
# and socat; the median of 5 counts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool relay_service_clients)

localhost_authority

# relay MODE [BYTES]: one measurement through the relay.
relay() { "$tool" relay --mode "$1" "${certificate[@]}" --ca "$work/ca.pem" ${2:+--bytes "$2"}; }

# socat_tls MODE [BYTES]: one measurement through socat, TLS in and TLS out.
socat_tls() {
  socat "OPENSSL-LISTEN:47121,bind=127.0.0.1,reuseaddr,cert=$work/server.pem,key=$work/server-key.pem,verify=0" \
    "OPENSSL:127.0.0.1:47122,verify=0" 2>/dev/null &
  local pid=$!
  pids+=("$pid")
  sleep 0.3
  "$tool" tls --connect 47121 --listen 47122 "${certificate[@]}" --mode "$1" ${2:+--bytes "$2"}
  wait "$pid" 2>/dev/null || true
}

bytes=1073741824
relay_rounds=() relay_trips=() socat_rounds=() socat_trips=()
for round in 1 2 3 4 5; do
  relay_rounds+=("$(relay goodput "$bytes")")
  socat_rounds+=("$(socat_tls goodput "$bytes")")
  relay_trips+=("$(relay roundtrip)")
  socat_trips+=("$(socat_tls roundtrip)")
done

socat_goodput=$(median "${socat_rounds[@]}")
relay_goodput=$(median "${relay_rounds[@]}")
goodput=$(ratio "$relay_goodput" "$socat_goodput")
printf 'socat TLS to TLS     %8.0f MB/s\n' "$(megabytes "$socat_goodput")"
printf 'relay goodput        %8.0f MB/s   %s %% of socat: %s\n' "$(megabytes "$relay_goodput")" "$goodput" \
  "$(verdict "$goodput" 60)"
score "goodput / socat" "$(megabytes "$relay_goodput")" "$(megabytes "$socat_goodput")" MB/s "$goodput %" ">= 60 %" \
  "$(in_megabytes "${relay_rounds[@]}")" "$(in_megabytes "${socat_rounds[@]}")"

# Round trips: the median of the rounds' medians counts.
socat_trip=$(median "${socat_trips[@]}")
relay_trip=$(median "${relay_trips[@]}")
factor=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$relay_trip" "$socat_trip")
within=$(python3 -c "import sys; print('meets the 2 x target' if float(sys.argv[1]) <= 2 else 'ABOVE the 2 x target')" "$factor")
printf 'socat 1 KiB echo     %8.1f us median\n' "$socat_trip"
printf 'relay 1 KiB echo     %8.1f us median   %s x socat: %s\n' "$relay_trip" "$factor" "$within"
score "1 KiB echo / socat" "$relay_trip" "$socat_trip" us "$factor" "<= 2" "${relay_trips[*]}" "${socat_trips[*]}"

# One GiB byte-exact: the digests the two ends computed.
digests=$(relay exact "$bytes")
sent=$(awk '$1 == "sent" { print $2 }' <<<"$digests")
received=$(awk '$1 == "received" { print $2 }' <<<"$digests")
if [ -n "$sent" ] && [ "$sent" = "$received" ]; then
  echo "1 GiB through the relay: byte-exact (SHA-256 $sent)"
else
  echo "1 GiB through the relay: DIGESTS DIFFER"; exit 1
fi
