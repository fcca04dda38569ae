#!/usr/bin/env bash
# Goodput of a relayed session's local legs beside socat, in the same run, on
# loopback: 1 GiB from a local client through the controller's one-shot relay
# listener, the splice over an in-memory relay stream and the host's loopback
# connection into a local listener, against the same transfer forwarded by
# socat from one loopback port to another; target ≥ 50 %. Rounds alternate
# between the two; the median of 3 counts. Run by hand:
#   bench/relay-loopback.sh [BYTES]
# Needs no root: nothing leaves the loopback interface.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool relay_loopback_benchmark)
trap bench_cleanup EXIT
bytes=${1:-1073741824}

# forwarded: one measurement through socat, plain TCP in and out.
forwarded() {
  socat TCP-LISTEN:47131,bind=127.0.0.1,reuseaddr TCP:127.0.0.1:47132 &
  local pid=$!
  pids+=("$pid")
  sleep 0.3
  "$tool" forward --connect 47131 --listen 47132 --bytes "$bytes"
  wait "$pid" 2>/dev/null || true
}

bridge_rounds=() socat_rounds=()
for round in 1 2 3; do
  bridge_rounds+=("$("$tool" bridge --bytes "$bytes")")
  socat_rounds+=("$(forwarded)")
done

socat_goodput=$(median "${socat_rounds[@]}")
bridge_goodput=$(median "${bridge_rounds[@]}")
share=$(ratio "$bridge_goodput" "$socat_goodput")
printf 'socat TCP forwarding   %8.0f MB/s\n' "$(megabytes "$socat_goodput")"
printf 'relay loopback bridge  %8.0f MB/s   %s %% of socat: %s\n' "$(megabytes "$bridge_goodput")" "$share" \
  "$(verdict "$share" 50)"
score "bridge / socat" "$(megabytes "$bridge_goodput")" "$(megabytes "$socat_goodput")" MB/s "$share %" ">= 50 %" \
  "$(in_megabytes "${bridge_rounds[@]}")" "$(in_megabytes "${socat_rounds[@]}")"
