#!/usr/bin/env bash
# Builds the benchmarks in Release (build/helper-bench) and runs them.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool traversal_stream_benchmark)
"$tool" "$@"
