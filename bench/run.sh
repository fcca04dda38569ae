#!/usr/bin/env bash
# The byte stream's goodput over loopback TCP beside raw loopback TCP and
# OpenSSL's HMAC-SHA-256 rate, every byte being authenticated (target: at
# least 0.7 of that rate); builds the benchmark in Release and runs it:
#   bench/run.sh [BENCHMARK OPTIONS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool traversal_stream_benchmark)
reported "$tool" "$@"
stream=$(figure "stream goodput over loopback TCP")
ceiling=$(figure "openssl speed -hmac sha256 16384")
raw=$(figure "raw loopback TCP")
score "byte stream / openssl HMAC" "$stream" "$ceiling" MB/s "$(quotient "$stream" "$ceiling")" ">= 0.7"
score "byte stream / raw loopback TCP" "$stream" "$raw" MB/s "$(ratio "$stream" "$raw") %" "—"
