#!/usr/bin/env bash
# Installs what is missing, builds the release binaries and runs vantely-link
# with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/ensure-packages.sh"
build="$root/build/release"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELY_BUILD_TESTS=OFF
cmake --build "$build" --target vantely-link vantely-link-mapping >/dev/null
exec "$build/vantely-link" "$@"
