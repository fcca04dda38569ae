#!/usr/bin/env bash
# The peer channel's speed beside what the machine's own tools reach in the
# same run:
#   goodput of two peer TLS connections over a veth pair between two network
#     namespaces, against the lower of iperf3 on that pair and one core's
#     AES-256-GCM rate (openssl speed, 16 KiB records);   target ≥ 50 %
#   peer TLS client dials per second to openssl s_server (TLS 1.3, client
#     certificate required), against openssl s_time -new;   target ≥ 60 %
# Needs root for the namespaces; nothing leaves the machine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool peer_tls_benchmark)

work=$(mktemp -d)
trap 'bench_cleanup; rm -rf "$work"' EXIT

# --- goodput over a veth pair -------------------------------------------------
a=vbench-a b=vbench-b
veth_pair "$a" "$b" 10.77.0

ip netns exec "$a" "$tool" serve --port 47001 >"$work/serve.log" 2>&1 &
pids+=($!)
sleep 0.5
# Rounds alternate between iperf3 and ours.
iperf_rounds=() ours_rounds=()
for round in 1 2 3; do
  ip netns exec "$a" iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
  sleep 0.3
  iperf_rounds+=("$(ip netns exec "$b" iperf3 -c 10.77.0.1 -p 5201 -t 3 -J |
    python3 -c "import json,sys; print(json.load(sys.stdin)['end']['sum_received']['bits_per_second'] / 8)")")
  ours_rounds+=("$(ip netns exec "$b" "$tool" send --host 10.77.0.1 --port 47001 --bytes 2147483648)")
done
iperf=$(median "${iperf_rounds[@]}")
ours=$(median "${ours_rounds[@]}")
aes=$(openssl speed -mr -seconds 3 -evp aes-256-gcm -bytes 16384 2>/dev/null |
  awk -F: '/^\+F:/ { print $NF }')
baseline=$(python3 -c "import sys; print(min(float(sys.argv[1]), float(sys.argv[2])))" "$iperf" "$aes")
goodput=$(ratio "$ours" "$baseline")
printf 'veth iperf3          %8.0f MB/s\n' "$(megabytes "$iperf")"
printf 'AES-256-GCM, 1 core  %8.0f MB/s\n' "$(megabytes "$aes")"
printf 'peer TLS goodput     %8.0f MB/s   %s %% of the lower: %s\n' "$(megabytes "$ours")" "$goodput" "$(verdict "$goodput" 50)"
score "goodput / lower of iperf3, AES-GCM" "$(megabytes "$ours")" "$(megabytes "$baseline")" MB/s "$goodput %" ">= 50 %" \
  "$(in_megabytes "${ours_rounds[@]}")"

# --- dials per second ---------------------------------------------------------
cd "$work"
for side in server client; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$side.key" -out "$side.pem" \
    -days 1 -subj "/CN=bench $side" 2>/dev/null
done
server_key=$(python3 - <<'PY'
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
print(x509.load_pem_x509_certificate(open("server.pem", "rb").read()).public_key()
      .public_bytes(Encoding.X962, PublicFormat.UncompressedPoint).hex())
PY
)
openssl s_server -quiet -accept 127.0.0.1:47002 -tls1_3 -Verify 1 -alpn vantely-link-user/1 \
  -cert server.pem -key server.key >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
# s_time rounds its own wall time to whole seconds: time the run here instead.
started=$(date +%s.%N)
connections=$(openssl s_time -connect 127.0.0.1:47002 -new -time 5 -cert client.pem -key client.key 2>/dev/null |
  awk '/connections in .* real seconds/ { print $1; exit }')
stime=$(python3 -c "import sys,time; print(int(sys.argv[1]) / (time.time() - float(sys.argv[2])))" "$connections" "$started")
dials=$("$tool" dials --host 127.0.0.1 --port 47002 --seconds 5 --peer-key "$server_key" --alpn vantely-link-user/1)
dialRatio=$(ratio "$dials" "$stime")
printf 'openssl s_time -new  %8.0f handshakes/s\n' "$stime"
printf 'peer TLS client      %8.0f dials/s        %s %% of s_time: %s\n' "$dials" "$dialRatio" "$(verdict "$dialRatio" 60)"
score "dials / s_time -new" "$dials" "$stime" /s "$dialRatio %" ">= 60 %"
