#!/usr/bin/env bash
# Installs what is missing, builds the runtime and network layers with
# ThreadSanitizer and runs their tests, then builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole suite with
# CTest. Further arguments go to the second CTest run.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/ensure-packages.sh"
jobs=$(nproc)
# A test shard that hangs fails on its own after this many seconds instead of
# holding the run; the longest shards, of the lab tests, take up to nine
# minutes on a busy machine. Each test process's watchdog prints every stack a
# minute before that.
test_timeout=900
export VANTELY_TEST_WATCHDOG_SECONDS=${VANTELY_TEST_WATCHDOG_SECONDS:-$((test_timeout - 60))}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# ccache caches compilations that use the test executables' precompiled header
# only with this sloppiness; the configured value is kept.
if [ -z "${CCACHE_SLOPPINESS:-}" ] && command -v ccache >/dev/null; then
  sloppiness=$(ccache -k sloppiness 2>/dev/null | tr -d ' ')
  export CCACHE_SLOPPINESS="${sloppiness:+$sloppiness,}pch_defines,time_macros"
fi

# Both sanitizer builds keep line tables only (-g1): stack traces still name
# file and line, but the debug information, and so the links, are far smaller.
debug_flags=-DCMAKE_CXX_FLAGS_DEBUG=-g1

# CTest runs each test executable as a few GoogleTest shards, not a process
# per test: a sanitized process takes a second to start, and a lab suite builds
# its network once per shard.
shards=-DVANTELY_TEST_SHARDS=2

# The runtime's and the network layer's tests under ThreadSanitizer: the
# executors, tasks, strands and sockets every other layer's threads go through;
# the local services' sockets; and the port-mapping coordinator's and journal's,
# actors that many tasks and provider calls meet in, with the mapping service's
# front end, whose budget, registry and pipelines every connection shares; the
# link controller; the temporary sharing runtime's request fence and event
# fan-out, the loopback connection to the Screen Sharing server and its consent
# front, which any thread calls; the mapping state broadcaster, the mapping
# client's turn and the connectivity catalog. The layers above are left to the
# AddressSanitizer build, which keeps the whole run within an hour on a
# two-core machine with a cold compiler cache.
# The test watchdog's own tests run here too, as every test executable has it.
tsan="$root/build/tsan"
"$root/scripts/configure.sh" "$tsan" -DCMAKE_BUILD_TYPE=Debug "$debug_flags" "$shards" -DVANTELY_SANITIZE=thread \
  -DVANTELY_TEST_ONLY='^(Platform/Runtime|Platform/Net|Platform/IPC|harness)$|^PortMappingEngine/(Coordinator|MappingJournal)|^PortMappingProviders/(PCPClientPool|PCPHeldMapping|UPnPGatewayTracking|UPnPHeldMapping)|^VantelyLinkMapping/MappingFrontEnd|^VantelyLinkCore/LinkController|^VantelyLinkPlatform/NativeSharing/(Temporary(RequestFence|RuntimeEvents)|LoopbackRFBConnection|ScreenSharingConsentFront)Tests|^VantelyLinkPlatform/Connectivity/(MappingStateBroadcaster|MappingServiceClient|LinkConnectivityCatalog)Tests'
cmake --build "$tsan" -j "$jobs"
ctest --test-dir "$tsan" --output-on-failure --timeout "$test_timeout" -j "$jobs"

build="$root/build/test"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Debug "$debug_flags" "$shards" \
  -DVANTELY_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"
# A test process spends much of its time waiting on timers, peers and child
# processes: one more of them than cores keeps the cores busy.
ctest --test-dir "$build" --output-on-failure --timeout "$test_timeout" -j "$((jobs + 1))" "$@"
