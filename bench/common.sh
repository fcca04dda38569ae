# Sourced by the benchmark scripts: the release build of one tool, two network
# namespaces joined by a veth pair, and the arithmetic of the reports.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/helper-bench"

bench_configure() {
  "$root/scripts/ensure-packages.sh" >&2
  "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVANTELY_BUILD_BENCHMARKS=ON \
    -DVANTELY_BUILD_TESTS=OFF >/dev/null
}
# bench_tool TARGET: builds the benchmark TARGET in release; prints its path.
bench_tool() {
  bench_configure
  cmake --build "$build" --target "$1" >/dev/null
  echo "$build/bench/$1"
}
# bench_program TARGET...: builds the system's programs TARGET... in release,
# side by side as they are installed; prints the folder that holds them.
bench_program() {
  bench_configure
  cmake --build "$build" --target "$@" >/dev/null
  echo "$build"
}

# Processes to stop and namespaces to remove when the script ends
# (bench_cleanup, which the scripts put in their EXIT trap).
pids=()
namespaces=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}

# veth_pair A B SUBNET: namespaces A and B (made anew) joined by a veth pair
# whose ends carry the namespaces' names, A at SUBNET.1/24 and B at SUBNET.2/24.
veth_pair() {
  local a=$1 b=$2 subnet=$3
  [ "$(id -u)" -eq 0 ] || { echo "$(basename "$0") needs root (network namespaces)" >&2; exit 1; }
  for ns in "$a" "$b"; do
    ip netns del "$ns" 2>/dev/null || true
    ip netns add "$ns"
    namespaces+=("$ns")
  done
  ip link add "$a" netns "$a" type veth peer name "$b" netns "$b"
  ip -n "$a" addr add "$subnet.1/24" dev "$a"
  ip -n "$b" addr add "$subnet.2/24" dev "$b"
  for ns in "$a" "$b"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "$ns" up
  done
}

# upnp_lab NAME: the lab NAME of tests/netlab/netlab.sh with the internet and
# the home router (miniupnpd), taken down when the script ends; sets `router`
# and `client` (the LAN host ua's address) for in_ua.
upnp_lab() {
  lab=$1 router=192.168.77.1 client=192.168.77.20
  trap 'bash "$root/tests/netlab/netlab.sh" down "$lab" >/dev/null 2>&1 || true' EXIT
  bash "$root/tests/netlab/netlab.sh" up "$lab" internet upnp >/dev/null
}
# in_ua COMMAND...: COMMAND run in the upnp_lab's LAN host ua.
in_ua() { ip netns exec "$lab-ua" "$@"; }

# best V...: the largest value. Rounds of a measurement alternate with their
# baseline's and the best of each counts, so a burst of other load on the
# machine spoils neither side alone.
best() { python3 -c "import sys; print(max(float(v) for v in sys.argv[1:]))" "$@"; }
# median V...: the middle value, for timings whose rounds alternate with their
# baseline's, where a slow outlier must not count.
median() { python3 -c "import statistics, sys; print(statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }
# quotient OURS BASELINE: OURS divided by BASELINE, to two decimals.
quotient() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
# ratio OURS BASELINE: OURS as a whole percentage of BASELINE.
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]) * 100:.0f}')" "$1" "$2"; }
# verdict PERCENT TARGET
verdict() { [ "$1" -ge "$2" ] && echo "meets the ${2} % target" || echo "BELOW the ${2} % target"; }
# megabytes BYTES_PER_SECOND
megabytes() { python3 -c "import sys; print(float(sys.argv[1]) / 1e6)" "$1"; }
