#!/usr/bin/env bash
# Builds the benchmarks in Release (build/helper-bench) and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/helper-bench"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVANTELY_BUILD_BENCHMARKS=ON -DVANTELY_BUILD_TESTS=OFF
cmake --build "$build" --target traversal_stream_benchmark
"$build/bench/traversal_stream_benchmark" "$@"
