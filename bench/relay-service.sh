#!/usr/bin/env bash
# The relay's speed beside socat relaying TLS to TLS, in the same run, all on
# loopback:
#   goodput of 64 KiB chunks between two relay clients (host and controller of
#     one granted session) through a running vantely-access-service, against
#     a TLS stream relayed by socat from one TLS connection to another;
#                                                           target ≥ 60 %
#   median round trip of a 1 KiB chunk (relay: there, acknowledged, echoed),
#     against the same echo through socat;                  target ≤ 2 ×
#   1 GiB through the relay, byte-exact: SHA-256 at both ends must agree.
#
# The service runs already, with TLS, and has granted the session of a grant
# file (`relay_service_clients grant --out FILE` writes a fresh one; its form
# is in bench/RelayServiceClients.cpp):
#   VANTELY_RELAY_URL    wss://HOST:PORT/v3/relay/SHARD, SHARD the file's relayShard
#   VANTELY_RELAY_GRANT  the grant file; one run of the clients ends its session
#   VANTELY_RELAY_SERVER_NAME  the name the service's certificate carries
#                        (default: the URL's host); SSL_CERT_FILE its CA.
set -euo pipefail
source "$(dirname "$0")/common.sh"

: "${VANTELY_RELAY_URL:?the relay URL of a granted session (wss://HOST:PORT/v3/relay/SHARD)}"
: "${VANTELY_RELAY_GRANT:?the grant file of that session}"
tool=$(bench_tool relay_service_clients)
relay=("$tool" relay --url "$VANTELY_RELAY_URL" --grant "$VANTELY_RELAY_GRANT")
[ -n "${VANTELY_RELAY_SERVER_NAME:-}" ] && relay+=(--server-name "$VANTELY_RELAY_SERVER_NAME")

work=$(mktemp -d)
trap 'bench_cleanup; rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 1 -subj "/CN=bench relay" 2>/dev/null

# socat_tls MODE [BYTES]: one measurement through socat, TLS in and TLS out.
socat_tls() {
  socat "OPENSSL-LISTEN:47121,reuseaddr,cert=$work/cert.pem,key=$work/key.pem,verify=0" \
    "OPENSSL:127.0.0.1:47122,verify=0" 2>/dev/null &
  local pid=$!
  sleep 0.3
  "$tool" tls --connect 47121 --listen 47122 --cert "$work/cert.pem" --key "$work/key.pem" --mode "$1" \
    ${2:+--bytes "$2"}
  wait "$pid" 2>/dev/null || true
}

bytes=1073741824
relay_report="$work/relay.txt"
"${relay[@]}" --bytes "$bytes" --rounds 3 >"$relay_report"
relay_values() { awk -v key="$1" '$1 == key { print $2 }' "$relay_report"; }

socat_rounds=() socat_trips=()
for round in 1 2 3; do
  socat_rounds+=("$(socat_tls goodput "$bytes")")
  socat_trips+=("$(socat_tls roundtrip)")
done

# Goodput: the best round of each counts.
socat_goodput=$(best "${socat_rounds[@]}")
relay_goodput=$(best $(relay_values goodput))
goodput=$(ratio "$relay_goodput" "$socat_goodput")
printf 'socat TLS to TLS     %8.0f MB/s\n' "$(megabytes "$socat_goodput")"
printf 'relay goodput        %8.0f MB/s   %s %% of socat: %s\n' "$(megabytes "$relay_goodput")" "$goodput" \
  "$(verdict "$goodput" 60)"

# Round trips: the smallest median of the rounds counts (lower is better).
smallest() { python3 -c "import sys; print(min(float(v) for v in sys.argv[1:]))" "$@"; }
socat_trip=$(smallest "${socat_trips[@]}")
relay_trip=$(smallest $(relay_values roundtrip))
factor=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$relay_trip" "$socat_trip")
within=$(python3 -c "import sys; print('meets the 2 x target' if float(sys.argv[1]) <= 2 else 'ABOVE the 2 x target')" "$factor")
printf 'socat 1 KiB echo     %8.1f us median\n' "$socat_trip"
printf 'relay 1 KiB echo     %8.1f us median   %s x socat: %s\n' "$relay_trip" "$factor" "$within"

# One GiB byte-exact: the digests the two ends computed.
sent=$(relay_values sent) received=$(relay_values received)
if [ -n "$sent" ] && [ "$sent" = "$received" ]; then
  echo "1 GiB through the relay: byte-exact (SHA-256 $sent)"
else
  echo "1 GiB through the relay: DIGESTS DIFFER"; exit 1
fi
