#!/usr/bin/env bash
# A small internet inside network namespaces, for tests that need real NATs.
#
#   netlab.sh up PREFIX        build it (removing any earlier lab of PREFIX first)
#   netlab.sh down PREFIX      stop its daemons and remove every namespace it made
#   netlab.sh status PREFIX    list its namespaces and daemons
#   netlab.sh exec PREFIX NS COMMAND...   run COMMAND inside namespace NS
#
# Namespaces are PREFIX-<role>. Nothing is routed out of the machine: the
# namespaces talk only over their own veth links, with documentation and
# private addresses, and the host's own interfaces are never touched.
#
#   public segment 203.0.113.0/24 (a bridge in PREFIX-pub)
#     PREFIX-stun   203.0.113.10 and .11: coturn as a STUN server on both, port 3478
#     PREFIX-nat1   203.0.113.2, port-preserving masquerade for 10.1.0.0/24
#     PREFIX-nat2   203.0.113.3, fully random masquerade for 10.2.0.0/24
#   PREFIX-host1    10.1.0.2 behind nat1
#   PREFIX-host2    10.2.0.2 behind nat2
#   PREFIX-multi    no uplink; a veth pair eth0/eth1 and a tun device tun0 with
#                   many addresses, for candidate listing, route kinds and NAT64
#                   (2001:db8:64::c633:6407 plays the NAT64 address of 198.51.100.7)
set -euo pipefail

roles=(pub stun nat1 nat2 host1 host2 multi)

usage() {
  sed -n '4,8p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1
prefix=$2
shift 2
[[ $prefix =~ ^[A-Za-z0-9][A-Za-z0-9-]{0,30}$ ]] || { echo "netlab: bad prefix '$prefix'" >&2; exit 2; }
state="${TMPDIR:-/tmp}/vantely-netlab/$prefix"

ns() { echo "$prefix-$1"; }
in_ns() { local name; name=$(ns "$1"); shift; ip netns exec "$name" "$@"; }
# ip itself switches namespace, without the cost of running a program inside one.
ip_in() { local name; name=$(ns "$1"); shift; ip -n "$name" "$@"; }

# Links a veth pair between two namespaces, naming each end inside its own.
link() { ip link add "$2" netns "$(ns "$1")" type veth peer name "$4" netns "$(ns "$3")"; }

address() { ip_in "$1" addr add "$3" dev "$2" ${4:-}; }
bring_up() { ip_in "$1" link set "$2" up; }

# Our namespaces, by name; only ours, whatever else exists.
our_namespaces() { ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${prefix}-($(IFS='|'; echo "${roles[*]}"))\$" || true; }

stop_daemons() {
  [ -d "$state" ] || return 0
  local pidfile pid
  for pidfile in "$state"/*.pid; do
    [ -e "$pidfile" ] || continue
    pid=$(head -c 16 "$pidfile" | tr -dc 0-9)
    # Only a process that is still the daemon we started is stopped.
    if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(command -v turnserver)" ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  done
}

down() {
  stop_daemons
  local name
  for name in $(our_namespaces); do ip netns del "$name" 2>/dev/null || true; done
  rm -rf "$state"
}

nat_router() {  # nat_router ROLE WAN_ADDRESS LAN_ADDRESS MASQUERADE_FLAGS
  local role=$1
  address "$role" wan "$2/24"
  address "$role" lan "$3/24"
  bring_up "$role" wan
  bring_up "$role" lan
  in_ns "$role" sysctl -qw net.ipv4.ip_forward=1
  in_ns "$role" nft -f - <<NFT
table ip netlab {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade $4
  }
}
NFT
}

host_behind() {  # host_behind ROLE ADDRESS GATEWAY
  address "$1" eth0 "$2/24"
  bring_up "$1" eth0
  ip_in "$1" route add default via "$3"
}

up() {
  down
  mkdir -p "$state"
  local role
  for role in "${roles[@]}"; do
    ip netns add "$(ns "$role")"
    bring_up "$role" lo
  done

  ip_in pub link add br0 type bridge
  bring_up pub br0
  link stun eth0 pub p-stun
  link nat1 wan pub p-nat1
  link nat2 wan pub p-nat2
  for port in p-stun p-nat1 p-nat2; do
    ip_in pub link set "$port" master br0
    bring_up pub "$port"
  done

  address stun eth0 203.0.113.10/24
  address stun eth0 203.0.113.11/24
  bring_up stun eth0

  link nat1 lan host1 eth0
  link nat2 lan host2 eth0
  nat_router nat1 203.0.113.2 10.1.0.1 ""
  nat_router nat2 203.0.113.3 10.2.0.1 "fully-random"
  host_behind host1 10.1.0.2 10.1.0.1
  host_behind host2 10.2.0.2 10.2.0.1

  link multi eth0 multi eth1
  address multi eth0 192.168.10.20/24
  address multi eth0 192.168.10.21/24
  address multi eth0 2001:db8:10::20/64 nodad
  address multi eth0 2001:db8:64::c633:6407/128 nodad
  address multi eth1 10.0.0.5/24
  address multi eth1 2001:db8:11::5/64 nodad
  local i
  for i in $(seq 10 29); do echo "addr add 10.0.0.$i/24 dev eth1"; done | ip_in multi -batch -
  ip_in multi tuntap add dev tun0 mode tun
  address multi tun0 10.8.0.2/24
  address multi tun0 2001:db8:8::2/64 nodad
  for link in eth0 eth1 tun0; do bring_up multi "$link"; done

  # Started directly (not through a shell function), so $! is the daemon:
  # ip netns exec replaces itself with it.
  ip netns exec "$(ns stun)" turnserver -n --stun-only --no-auth --no-cli --no-tls --no-dtls --no-rfc5780 \
    -L 203.0.113.10 -L 203.0.113.11 -p 3478 \
    --pidfile "$state/turnserver.self" --log-file "$state/turnserver.log" --simple-log --no-stdout-log \
    >/dev/null 2>&1 &
  echo $! > "$state/turnserver.pid"
}

status() {
  local name pidfile
  for name in $(our_namespaces); do echo "namespace $name"; done
  for pidfile in "$state"/*.pid; do
    [ -e "$pidfile" ] || continue
    pid=$(head -c 16 "$pidfile" | tr -dc 0-9)
    if kill -0 "$pid" 2>/dev/null; then echo "daemon $(basename "$pidfile" .pid) $pid"; fi
  done
}

case $command in
  up)
    for tool in ip nft turnserver; do
      command -v "$tool" >/dev/null || { echo "netlab: $tool is missing" >&2; exit 1; }
    done
    if ! up; then down; echo "netlab: could not build the lab" >&2; exit 1; fi
    ;;
  down) down ;;
  status) status ;;
  exec)
    [ $# -ge 2 ] || usage
    role=$1
    shift
    exec ip netns exec "$(ns "$role")" "$@"
    ;;
  *) usage ;;
esac
