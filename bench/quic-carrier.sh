#!/usr/bin/env bash
# Builds the QUIC carrier benchmark in Release (build/helper-bench) and runs
# it: quic-carrier.sh [MiB per transfer, default 256].
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool quic_carrier_benchmark)
"$tool" "$@"
