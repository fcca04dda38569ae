#!/usr/bin/env bash
# configure.sh BUILD_DIR [cmake args...]: configures one CMake/Ninja build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1; shift
cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
