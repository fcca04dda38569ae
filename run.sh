#!/usr/bin/env bash
# Installs what is missing, builds the release binaries and runs vantely-link
# with the given arguments. A warm start prints nothing of its own; a failed
# build prints the compiler's messages.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/ensure-packages.sh"
build="$root/build/release"
if [ ! -x "$build/vantely-link" ]; then
  echo "Building Vantely Link in build/release: the first build takes a while." >&2
fi
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELY_BUILD_TESTS=OFF
# Ninja writes the compiler's messages to standard output: kept whole, and
# when the build fails, the failed steps' messages shown.
log="$build/run-build.log"
if ! cmake --build "$build" --target vantely-link vantely-link-mapping >"$log" 2>&1; then
  awk '/^\[[0-9]+\/[0-9]+\] /{failed=0; next} /^FAILED: /{failed=1} failed || /^ninja: /' "$log" >&2
  echo "run.sh: the build failed (the whole log is $log)." >&2
  exit 1
fi
exec "$build/vantely-link" "$@"
