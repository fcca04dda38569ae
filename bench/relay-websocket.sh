#!/usr/bin/env bash
# Goodput of two joined relay WebSockets beside what bounds it, in the same
# run, on loopback:
#   N bytes (64 MiB unless given) host to controller through one session of
#     the service's relay, both sockets plain "ws" to 127.0.0.1 under the
#     loopback probe's pacing, byte-exact;
#   1 GiB of raw loopback TCP forwarded by socat;
#   the byte rate the probe's pacing allows.
# The goodput must reach 90 % of the smaller of pacing and socat. Rounds
# alternate between the relay and socat; the median of 3 counts. Run by hand:
#   bench/relay-websocket.sh [BYTES]
# Needs no root: nothing leaves the loopback interface.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool relay_websocket_benchmark)
# The plain TCP sink and source of the relay loopback benchmark serve socat here too.
forwarder=$(bench_tool relay_loopback_benchmark)
trap bench_cleanup EXIT
bytes=${1:-67108864}
socat_bytes=1073741824

# forwarded: one measurement through socat, plain TCP in and out.
forwarded() {
  socat TCP-LISTEN:47141,bind=127.0.0.1,reuseaddr TCP:127.0.0.1:47142 &
  local pid=$!
  pids+=("$pid")
  sleep 0.3
  "$forwarder" forward --connect 47141 --listen 47142 --bytes "$socat_bytes"
  wait "$pid" 2>/dev/null || true
}

relay_rounds=() socat_rounds=()
for round in 1 2 3; do
  relay_rounds+=("$("$tool" goodput --bytes "$bytes")")
  socat_rounds+=("$(forwarded)")
done

relay_goodput=$(median "${relay_rounds[@]}")
socat_goodput=$(median "${socat_rounds[@]}")
pacing=$("$tool" pacing)
ceiling=$(python3 -c "import sys; print(min(float(v) for v in sys.argv[1:]))" "$pacing" "$socat_goodput")
share=$(ratio "$relay_goodput" "$ceiling")
printf 'relay WebSocket goodput %10.2f MB/s\n' "$(megabytes "$relay_goodput")"
printf 'socat TCP forwarding    %10.2f MB/s\n' "$(megabytes "$socat_goodput")"
printf 'probe pacing rate       %10.2f MB/s\n' "$(megabytes "$pacing")"
printf 'goodput / min(pacing, socat): %s %%: %s\n' "$share" "$(verdict "$share" 90)"
score "goodput / min(pacing, socat)" "$(megabytes "$relay_goodput")" "$(megabytes "$ceiling")" MB/s "$share %" ">= 90 %"
