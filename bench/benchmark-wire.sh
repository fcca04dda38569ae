#!/usr/bin/env bash
# The benchmark protocol's payload stream: writePayload into a reader across
# a loopback TCP pair, each end on its own thread and hashing every byte,
# beside OpenSSL's single-core SHA-256 rate on 60000-byte blocks measured in
# the same run. Both ends hash, so that rate is the ceiling. Prints both rates
# and our ratio to OpenSSL's (target: at least 0.5):
#   bench/benchmark-wire.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool benchmark_wire_benchmark)

# Five rounds, alternating with OpenSSL's. "sha256  ... <rate>k" for the one
# block size asked: thousands of bytes per second.
wires=() openssls=()
for round in 1 2 3 4 5; do
  wires+=("$("$tool" | awk '$1 == "wire" { print $2 }')")
  openssls+=("$(openssl speed -evp sha256 -bytes 60000 -seconds 3 2>/dev/null |
    awk '/^sha256/ { sub(/k$/, "", $NF); print $NF * 1000 }')")
done
wire=$(median "${wires[@]}") openssl=$(median "${openssls[@]}")

share=$(quotient "$wire" "$openssl")
printf 'payload stream %8.1f MB/s   openssl sha256 %8.1f MB/s   ratio %s (target at least 0.5)\n' \
  "$(megabytes "$wire")" "$(megabytes "$openssl")" "$share"
score "payload stream / openssl sha256" "$(megabytes "$wire")" "$(megabytes "$openssl")" MB/s "$share" ">= 0.5" \
  "$(in_megabytes "${wires[@]}")" "$(in_megabytes "${openssls[@]}")"
