#!/usr/bin/env bash
# Goodput of a traversal byte stream over the attached TCP carrier (peer TLS,
# attachment exchange, carrier frames and probes) beside the same stream over
# a plain length-framed TCP connection, in the same run:   target ≥ 70 %
#   traversal-tcp-carrier.sh [BYTES]             over a veth pair between two
#                                                network namespaces (root)
#   traversal-tcp-carrier.sh --loopback [BYTES]  both ends in one process on
#                                                127.0.0.1 (no root)
# Nothing leaves the machine. BYTES defaults to 256 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/helper-bench"
loopback=false
if [ "${1:-}" = "--loopback" ]; then loopback=true; shift; fi
bytes=${1:-268435456}

"$root/scripts/ensure-packages.sh"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVANTELY_BUILD_BENCHMARKS=ON -DVANTELY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target traversal_tcp_carrier_benchmark >/dev/null
tool="$build/bench/traversal_tcp_carrier_benchmark"

if $loopback; then
  exec "$tool" loopback --bytes "$bytes"
fi

[ "$(id -u)" -eq 0 ] || { echo "traversal-tcp-carrier.sh needs root (network namespaces); try --loopback" >&2; exit 1; }

a=vtcp-bench-a b=vtcp-bench-b
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
}
trap cleanup EXIT

ip netns del "$a" 2>/dev/null || true
ip netns del "$b" 2>/dev/null || true
ip netns add "$a"
ip netns add "$b"
ip link add vtb-a netns "$a" type veth peer name vtb-b netns "$b"
ip -n "$a" addr add 10.78.0.1/24 dev vtb-a
ip -n "$b" addr add 10.78.0.2/24 dev vtb-b
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set vtb-a up
ip -n "$b" link set vtb-b up

# One carrier: the server in namespace a, the sender in b; the sender's goodput.
measure() {
  local carrier=$1 port=$2
  ip netns exec "$a" "$tool" serve --port "$port" --carrier "$carrier" --bytes "$bytes" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do
    ip netns exec "$a" ss -Htln "sport = :$port" | grep -q . && break
    sleep 0.1
  done
  ip netns exec "$b" "$tool" send --host 10.78.0.1 --port "$port" --carrier "$carrier" --bytes "$bytes"
}

# Rounds alternate between the carriers; the best of each counts, so a burst
# of other load on the machine spoils neither side alone.
best() { python3 -c "import sys; print(max(float(v) for v in sys.argv[1:]))" "$@"; }
plain_rounds=() attached_rounds=()
for round in 0 1 2; do
  plain_rounds+=("$(measure plain $((47021 + 2 * round)))")
  attached_rounds+=("$(measure tls $((47022 + 2 * round)))")
done
plain=$(best "${plain_rounds[@]}")
attached=$(best "${attached_rounds[@]}")
ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]) * 100:.0f}')" "$attached" "$plain")
verdict=$([ "$ratio" -ge 70 ] && echo "meets the 70 % target" || echo "BELOW the 70 % target")
printf 'plain TCP carrier   %8.0f MB/s\n' "$(python3 -c "print($plain / 1e6)")"
printf 'attached carrier    %8.0f MB/s   %s %% of plain: %s\n' "$(python3 -c "print($attached / 1e6)")" "$ratio" "$verdict"
