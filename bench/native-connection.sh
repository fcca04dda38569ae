#!/usr/bin/env bash
# Full-screen updates per second of a 3840×2160 Xvnc through the Screen
# Sharing connection beside a viewer straight to Xvnc, in the same run: in a
# network namespace of its own (the server must be on 127.0.0.1:5900), a
# viewer asks for full raw framebuffer updates one after another, once
# through a relay that opens LoopbackRFBConnection::connector()'s stream (the
# service checks, then the consent front, transparent) and joins it to the
# viewer through the gateway's bridge, once straight to Xvnc. Target ≥ 80 %
# of direct. A third side, the same relay over a plain loopback TCP
# connection, tells what the relay hop itself costs, apart from the
# connection. Rounds alternate; the median of each side counts.
#   bench/native-connection.sh [SECONDS]
# Needs root (a network namespace).
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool native_connection_benchmark)
trap bench_cleanup EXIT
seconds=${1:-4}
[ "$(id -u)" -eq 0 ] || { echo "$(basename "$0") needs root (a network namespace)" >&2; exit 1; }
ns=vantely-native-bench
ip netns del "$ns" 2>/dev/null || true
ip netns add "$ns"
namespaces+=("$ns")
ip -n "$ns" link set lo up
connector_port=5901 tcp_port=5902

# Xvnc tells its display on descriptor 3 once it listens.
exec 3< <(ip netns exec "$ns" Xvnc -localhost -SecurityTypes None -geometry 3840x2160 -depth 24 -rfbport 5900 \
  -displayfd 3 3>&1 >/dev/null 2>/dev/null)
read -r -t 30 _display <&3 || { echo "Xvnc did not start" >&2; exit 1; }
pids+=("$(ip netns pids "$ns" | head -n 1)")
ip netns exec "$ns" "$tool" relay --listen "$connector_port" --through connector &
pids+=("$!")
ip netns exec "$ns" "$tool" relay --listen "$tcp_port" --through tcp &
pids+=("$!")
for port in "$connector_port" "$tcp_port"; do
  for _ in $(seq 100); do
    ip netns exec "$ns" ss -Hltn "sport = :$port" | grep -q . && break
    sleep 0.05
  done
done

view() { ip netns exec "$ns" "$tool" view --port "$1" --seconds "$seconds"; }
connector=() tcp=() direct=()
for round in 1 2 3 4 5; do
  connector+=("$(view "$connector_port")")
  direct+=("$(view 5900)")
  tcp+=("$(view "$tcp_port")")
done

direct_rate=$(median "${direct[@]}")
connector_rate=$(median "${connector[@]}")
tcp_rate=$(median "${tcp[@]}")
share=$(ratio "$connector_rate" "$direct_rate")
tcp_share=$(ratio "$tcp_rate" "$direct_rate")
hop_share=$(ratio "$connector_rate" "$tcp_rate")
printf 'straight to Xvnc                  %8.1f updates/s\n' "$direct_rate"
printf 'relay over plain loopback TCP     %8.1f updates/s   %s %% of direct\n' "$tcp_rate" "$tcp_share"
printf 'relay over the native connection  %8.1f updates/s   %s %% of direct: %s; %s %% of plain TCP\n' \
  "$connector_rate" "$share" "$(verdict "$share" 80)" "$hop_share"
score "native connection / direct" "$connector_rate" "$direct_rate" updates/s "$share %" ">= 80 %" "${connector[*]}" "${direct[*]}"
score "plain TCP relay / direct" "$tcp_rate" "$direct_rate" updates/s "$tcp_share %" "—" "${tcp[*]}" "${direct[*]}"
score "native connection / plain TCP relay" "$connector_rate" "$tcp_rate" updates/s "$hop_share %" "—" "${connector[*]}" "${tcp[*]}"
