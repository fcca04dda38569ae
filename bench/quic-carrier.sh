#!/usr/bin/env bash
# Builds the QUIC carrier benchmark in Release (build/helper-bench) and runs
# it: quic-carrier.sh [MiB per transfer, default 256]. It alternates three
# rounds of the direct and the bridged transfer and compares the best of
# each (target: bridged ≥ 50 % of direct).
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool quic_carrier_benchmark)
reported "$tool" "$@"
score "bridged / direct" "$(figure "QUIC carrier through the links")" "$(figure "direct QUIC on loopback")" MB/s \
  "$(figure "bridged / direct:") %" ">= 50 %"
