#!/usr/bin/env bash
# Builds the QUIC carrier benchmark in Release (build/helper-bench) and runs
# it: quic-carrier.sh [MiB per transfer, default 256].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/helper-bench"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVANTELY_BUILD_BENCHMARKS=ON -DVANTELY_BUILD_TESTS=OFF
cmake --build "$build" --target quic_carrier_benchmark
"$build/bench/quic_carrier_benchmark" "$@"
