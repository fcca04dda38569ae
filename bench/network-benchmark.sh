#!/usr/bin/env bash
# The network benchmark tool's own figures beside iperf3's, in the same run,
# in the namespace lab with the ends' links shaped to 200 Mbit/s (tc tbf).
# The host is `vantely-link --network-benchmark host` in ua, behind the home
# router (miniupnpd), beside the mapping service it starts; the service runs
# in svc under its own name with a test authority. Per path, the controller
# runs `--network-benchmark run --path PATH --mib 32`, and iperf3 measures
# TCP over the same pair of namespaces, both ways:
#   localTCP, udp4, udp6, adaptive   ub → ua
#   mappedTCP                        host1 → ua, through a port upnpc maps
#   relay                            ub → svc, where the relay runs
# Prints upload and download Mbps, iperf3's, and their ratios. Aims:
# localTCP and mappedTCP 0.8 to 1.05 of iperf3 (more than the shaped rate
# means a wrong clock or byte count); udp4, udp6 and adaptive at least 0.5;
# relay printed only. Run by hand as root:
#   bench/network-benchmark.sh
# Needs root: the lab is network namespaces.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "$(basename "$0") needs root (network namespaces)" >&2; exit 1; }
programs=$(bench_program vantely-link vantely-link-mapping vantely-access-service)
lab=vbench-netbench
work=$(mktemp -d)
netlab() { bash "$root/tests/netlab/netlab.sh" "$@"; }
trap 'exec 3>&- 2>/dev/null || true; netlab down "$lab" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
netlab up "$lab" internet upnp >/dev/null
in_ns() { local ns=$1; shift; ip netns exec "$lab-$ns" "$@"; }
# Each end's egress, and the service's, which the relay's download leaves by.
for ns in ua ub host1 svc; do in_ns "$ns" tc qdisc add dev eth0 root tbf rate 200mbit burst 256kbit latency 50ms; done

# The service, on its name, trusted through SSL_CERT_FILE by every program here.
"$root/scripts/test-ca.sh" "$work/ca" access.vantely.app
export SSL_CERT_FILE=$work/ca/ca.pem
netlab daemon "$lab" svc access-service "$programs/vantely-access-service" --listen 198.20.0.20:443 \
  --certificate "$work/ca/server.pem" --private-key "$work/ca/server-key.pem" --state "$work/state.sqlite3" >/dev/null

# device NAME: folders of a device's own, as env(1) arguments.
device() {
  mkdir -p -m 0700 "$work/$1/run" "$work/$1/data"
  echo "XDG_RUNTIME_DIR=$work/$1/run XDG_DATA_HOME=$work/$1/data"
}
# The host reads its input until the script ends: the end of input stops it.
mkfifo "$work/host-input"
in_ns ua env $(device host) "$programs/vantely-link" --network-benchmark host --link-file "$work/link.txt" \
  <"$work/host-input" >"$work/host.log" 2>&1 &
exec 3>"$work/host-input"
for _ in $(seq 300); do [ -s "$work/link.txt" ] && break; sleep 0.1; done
[ -s "$work/link.txt" ] || { echo "the host never saved its link:" >&2; cat "$work/host.log" >&2; exit 1; }

# benchmark ROLE PATH: "UPLOAD DOWNLOAD" Mbps of one run, or "failed ERROR".
benchmark() {
  local report=$work/$2.json
  in_ns "$1" env $(device controller) "$programs/vantely-link" --network-benchmark run --link-file "$work/link.txt" \
    --path "$2" --mib 32 --output "$report" >/dev/null || true
  python3 - "$report" <<'PY'
import json, sys
try:
    result = json.load(open(sys.argv[1]))["results"][0]
except (OSError, ValueError, KeyError, IndexError):
    sys.exit(print("failed no-report"))
if result["status"] != "passed":
    print("failed", result.get("error", result["status"]))
else:
    print(result["upload"]["megabitsPerSecond"], result["download"]["megabitsPerSecond"])
PY
}
# iperf SERVER ROLE ADDRESS PORT [-R]: Mbps of 5 s of TCP from ROLE to the
# iperf3 server it starts in SERVER at ADDRESS:PORT (the other way with -R).
iperf() {
  local server=$1 role=$2 address=$3 port=$4; shift 4
  in_ns "$server" iperf3 -s -1 -p "$port" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 50); do in_ns "$server" ss -Htln "( sport = :$port )" | grep -q . && break; sleep 0.1; done
  in_ns "$role" iperf3 -c "$address" -p "$port" -t 5 -J "$@" |
    python3 -c "import json, sys; print(json.load(sys.stdin)['end']['sum_received']['bits_per_second'] / 1e6)"
  wait "$pid" 2>/dev/null || true
}

in_ns ua timeout 20 upnpc -u http://192.168.77.1:2189/rootDesc.xml -a 192.168.77.20 5202 5202 TCP >/dev/null

printf '%-10s %10s %10s %10s %10s %8s %8s  %s\n' path upload iperf3 download iperf3 ratio-up ratio-dn aim
for path in localTCP udp4 udp6 adaptive mappedTCP relay; do
  case $path in
    mappedTCP) set -- ua host1 192.0.1.2 5202 ;;
    relay) set -- svc ub 198.20.0.20 5203 ;;
    *) set -- ua ub 192.168.77.20 5201 ;;
  esac
  read -r up down < <(benchmark "$2" "$path")
  up_base=$(iperf "$@") down_base=$(iperf "$@" -R)
  case $path in
    localTCP|mappedTCP) aim="0.80-1.05" ;;
    relay) aim="—" ;;
    *) aim=">= 0.50" ;;
  esac
  if [ "$up" = failed ]; then
    printf '%-10s failed (%s)   iperf3 %.1f / %.1f Mbps\n' "$path" "$down" "$up_base" "$down_base"
    score "$path upload / iperf3" failed "$up_base" Mbps — "$aim"
    score "$path download / iperf3" failed "$down_base" Mbps — "$aim"
    continue
  fi
  up_share=$(quotient "$up" "$up_base") down_share=$(quotient "$down" "$down_base")
  printf '%-10s %10.1f %10.1f %10.1f %10.1f %8s %8s  %s\n' "$path" "$up" "$up_base" "$down" "$down_base" \
    "$up_share" "$down_share" "$aim"
  score "$path upload / iperf3" "$up" "$up_base" Mbps "$up_share" "$aim"
  score "$path download / iperf3" "$down" "$down_base" Mbps "$down_share" "$aim"
done
