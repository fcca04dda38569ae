#!/usr/bin/env bash
# Goodput of the gateway's byte relay beside socat, in the same run, on
# loopback: iperf3's client connects to the relay, which dials iperf3's
# server and joins the two connections through the gateway's bridge (two
# pumps, the buffer sampler, the diagnostics); against the same test
# forwarded by socat from one loopback port to the server. Target ≥ 80 % of
# socat. Rounds alternate between the two; the median of 3 counts. Run by hand:
#   bench/gateway-bridge.sh [SECONDS]
# Needs no root: nothing leaves the loopback interface.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool gateway_bridge_benchmark)
trap bench_cleanup EXIT
seconds=${1:-5}
server_port=47151 relay_port=47152 socat_port=47153

iperf3 -s -p "$server_port" -B 127.0.0.1 >/dev/null 2>&1 &
pids+=("$!")

# through PORT: one iperf3 run to the server through what listens on PORT;
# prints the goodput the server received in bytes per second.
through() {
  iperf3 -c 127.0.0.1 -p "$1" -t "$seconds" -J |
    python3 -c "import json, sys; print(json.load(sys.stdin)['end']['sum_received']['bits_per_second'] / 8)"
}

# measured COMMAND...: starts the relaying COMMAND, measures through it, stops it.
measured() {
  local port=$1
  shift
  "$@" &
  local pid=$!
  pids+=("$pid")
  sleep 0.3
  through "$port"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

bridge_rounds=() socat_rounds=()
for round in 1 2 3; do
  bridge_rounds+=("$(measured "$relay_port" "$tool" relay --listen "$relay_port" --connect "$server_port")")
  # socat's complaints about iperf3's resets at the end of a test are noise.
  socat_rounds+=("$(measured "$socat_port" socat -lf /dev/null "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork" \
    "TCP:127.0.0.1:$server_port")")
done

socat_goodput=$(median "${socat_rounds[@]}")
bridge_goodput=$(median "${bridge_rounds[@]}")
share=$(ratio "$bridge_goodput" "$socat_goodput")
printf 'socat TCP forwarding   %8.0f MB/s\n' "$(megabytes "$socat_goodput")"
printf 'gateway bridge         %8.0f MB/s   %s %% of socat: %s\n' "$(megabytes "$bridge_goodput")" "$share" \
  "$(verdict "$share" 80)"
score "bridge / socat" "$(megabytes "$bridge_goodput")" "$(megabytes "$socat_goodput")" MB/s "$share %" ">= 80 %" \
  "$(in_megabytes "${bridge_rounds[@]}")" "$(in_megabytes "${socat_rounds[@]}")"
