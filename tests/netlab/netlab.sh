#!/usr/bin/env bash
# A small internet inside network namespaces, for tests that need real NATs,
# and a local network segment with mDNS, for tests that need real DNS-SD.
#
#   netlab.sh up PREFIX [SEGMENT...]  build the segments, "internet" (the default),
#                                     "direct" and "upnp" (each after "internet")
#                                     and/or "lan" (removing any earlier lab of
#                                     PREFIX first)
#   netlab.sh down PREFIX      stop its daemons and remove every namespace and file it made
#   netlab.sh status PREFIX    list its namespaces and daemons
#   netlab.sh exec PREFIX NS COMMAND...   run COMMAND inside namespace NS (on an
#                              mDNS namespace, with that namespace's system bus)
#   netlab.sh bus PREFIX NS    print the system bus address of mDNS namespace NS
#   netlab.sh avahi PREFIX NS stop|start   stop or start the avahi-daemon of mDNS namespace NS
#   netlab.sh daemon PREFIX NS NAME COMMAND...   start COMMAND in namespace NS in the
#                              background as daemon NAME; prints its pid
#   netlab.sh stop PREFIX NAME   stop daemon NAME (down stops every daemon)
#   netlab.sh upnp PREFIX start|stop|restart [igd2|igd1|reserved-wan] [--reboot] [--http-port PORT]
#                              start (or restart) the upnp segment's router
#                              daemon in a mode, igd2 by default (restart keeps
#                              the last mode), or stop it; --reboot first drops
#                              every mapping it held, as a router's reboot does;
#                              --http-port serves UPnP on PORT instead of 2189
#                              until the next start or restart
#
# Namespaces are PREFIX-<role>. Nothing is routed out of the machine: the
# namespaces talk only over their own veth links, and the host's own
# interfaces and routes are never touched. The public segment uses addresses
# that the direct-route rules take for public ones (198.20.0.0/16), so that
# the addresses the NATs show can serve as direct candidates; they exist only
# on the lab's own links.
#
#   public segment 198.20.0.0/16 (a bridge in PREFIX-pub)
#     PREFIX-stun   198.20.0.10 to .18: coturn as a STUN server on all nine,
#                   port 3478, and a second coturn on .10 and .11, port 19302
#     PREFIX-nat1   198.20.0.2, port-preserving masquerade for 10.1.0.0/24
#     PREFIX-nat2   198.20.0.3, fully random masquerade for 10.2.0.0/24
#     PREFIX-nat3   198.20.0.5, port-preserving masquerade for 10.3.0.0/24
#                   (each NAT drops unsolicited packets from the public side)
#     PREFIX-svc    198.20.0.20: where a test runs the access service, named
#                   access.vantely.app; with the upnp segment also a route to
#                   the home router's WAN address 192.0.1.2 (and gw's back),
#                   and to no other address of that segment, as nat1 has;
#                   also 198.20.0.21, another deployment's service address,
#                   where nothing listens
#   PREFIX-host1    10.1.0.2 behind nat1, also 2001:db8:1::2 with an IPv6 default
#                   route to nat1 (2001:db8:1::1): a dual-stack host
#   PREFIX-host2    10.2.0.2 behind nat2
#   PREFIX-host3    10.3.0.2 behind nat3
#   PREFIX-multi    no uplink; a veth pair eth0/eth1 and a tun device tun0 with
#                   many addresses, for candidate listing, route kinds and NAT64
#                   (no IPv4 route leaves it; 2001:db8:64::c633:6407 plays the
#                   NAT64 address of 198.51.100.7)
#
# The direct segment hangs off the public one: a host whose published
# candidates are partly firewalled, and an IPv6-only controller that reaches
# IPv4 only through NAT64.
#
#   PREFIX-direct   198.20.0.30 and .31 on the public segment; a test runs a
#                   host's peer listener on port 50000 there. Its firewall
#                   drops 198.20.0.31 port 50000 and port 50001 silently and
#                   answers port 50002 with a TCP reset, so of the candidates
#                   .31:50000, .30:50001, .30:50002 and .30:50000 only the
#                   last is live
#   PREFIX-nat64    198.20.0.4 on the public segment, 2001:db8:46::1/64 towards
#                   v6ctl; tayga translates 64:ff9b::/96 to IPv4 (its own
#                   pool 192.168.255.0/24, masqueraded behind 198.20.0.4)
#   PREFIX-v6ctl    2001:db8:46::2 with an IPv6 default route to nat64 and no
#                   IPv4 beyond loopback; a test starts the DNS64 stub
#                   (tests/netlab/dns64_stub.py, prefix 64:ff9b::/96) on its
#                   127.0.0.1 port 53, the nameserver of its resolv.conf
#
# Every namespace gets /etc/netns/<namespace>/hosts (the names below) and
# resolv.conf (a nameserver on the namespace's own loopback, where a test may
# start one). A process sees them only in a mount namespace that binds them
# over /etc, as "ip netns exec" does (tests/support/NetworkNamespace.hpp).
#
#   stun.netlab.test     198.20.0.10 and 198.20.0.11
#   stun-a.netlab.test   198.20.0.10
#   stun-b.netlab.test   198.20.0.11
#   six.netlab.test      198.20.1.1 to 198.20.1.6 (more than a lookup keeps)
#   stun.vantely.app     198.20.0.10 to 198.20.0.18 (the built-in STUN host,
#                        port 3478: more servers than a session asks)
#   stun.vantely.net     198.20.0.10 and 198.20.0.11 (the built-in public
#                        STUN host, port 19302)
#   access.vantely.app   198.20.0.20
#   access.netlab.test   198.20.0.20 (the service under a deployment's own
#                        name; a test runs the deployment's STUN server on
#   stun.access.netlab.test  the same machine)
#   access.elsewhere.test  198.20.0.21 (another deployment, which no device
#                        of a test is configured for)
#   localhost            127.0.0.1 and ::1
#
# The lan segment: one link (a bridge that floods multicast) with two hosts
# and a router on it, and a host behind that router, off the link:
#
#   PREFIX-lan      the link: bridge br0
#   PREFIX-lan-a    10.50.0.1/24 on eth0, mDNS host name netlab-a.local
#   PREFIX-lan-b    10.50.0.2/24 on eth0, mDNS host name netlab-b.local
#   PREFIX-lan-r    router: 10.50.0.254/24 on the link (eth0), 10.51.0.1/24 (eth1)
#   PREFIX-lan-c    10.51.0.2/24 behind lan-r, mDNS host name netlab-c.local:
#                   reachable from a and b through the router, but its mDNS
#                   (link-local multicast) never reaches them
#
# The upnp segment: a home router that speaks UPnP IGD, NAT-PMP and PCP
# (miniupnpd) between the public segment and a LAN. The NAT64 and the
# documentation prefix 2001:db8::/32 stay out of it: the daemon maps nothing
# for a WAN or a client in a special-purpose range.
#
#   PREFIX-gw       WAN "wan" on the public segment: 192.0.1.2/24 (203.0.113.2/24
#                   in the reserved-wan mode) and 2a0e:7700:1::2/64; LAN bridge
#                   "lan": 192.168.77.1/24, 2a0e:7700:77::1/64 and fe80::1.
#                   Its firewall forwards the LAN's traffic out (IPv4
#                   masqueraded), answers and what the daemon opens, nothing
#                   else, and drops what comes unasked from the WAN for
#                   itself; the daemon's UPnP HTTP port is 2189
#   PREFIX-stun     also the outside host: 192.0.1.10/24 and 2a0e:7700:1::10/64,
#                   with the LAN's /64 routed through gw
#   PREFIX-ua       192.168.77.20 and 2a0e:7700:77::20 on the LAN, defaults via
#                   192.168.77.1 and fe80::1; mDNS host name netlab-ua.local
#   PREFIX-ub       192.168.77.21 and 2a0e:7700:77::21, likewise; mDNS host
#                   name netlab-ub.local
#   PREFIX-inner    a masquerading NAT on the LAN: 192.168.77.30, 10.77.0.1/24
#   PREFIX-uc       10.77.0.2 behind inner
#
# Link-local IPv6 addresses come beside. Each of the mDNS namespaces (lan-a,
# lan-b and lan-c; ua and ub) runs its own dbus-daemon (a system bus on a
# socket in the lab's state folder) and its own avahi-daemon on that bus,
# the latter in a private mount namespace with its own /run, so no daemon
# meets another's files or the machine's. libavahi-client finds its daemon
# through DBUS_SYSTEM_BUS_ADDRESS, which libdbus reads once per process: a test
# process drives one side in-process with "netlab.sh bus"'s address in its
# environment and reaches the others through the Avahi command-line tools
# run with "netlab.sh exec".
set -euo pipefail

internet_roles=(pub stun svc nat1 nat2 nat3 host1 host2 host3 multi)
lan_roles=(lan lan-a lan-b lan-r lan-c)
direct_roles=(direct nat64 v6ctl)
upnp_roles=(gw ua ub inner uc)
roles=("${internet_roles[@]}" "${lan_roles[@]}" "${direct_roles[@]}" "${upnp_roles[@]}")

usage() {
  sed -n '5,24p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1
prefix=$2
shift 2
[[ $prefix =~ ^[A-Za-z0-9][A-Za-z0-9-]{0,30}$ ]] || { echo "netlab: bad prefix '$prefix'" >&2; exit 2; }
shared="${TMPDIR:-/tmp}/vantely-netlab"
state="$shared/$prefix"
etc_netns=/etc/netns
made_etc_netns="$shared/made-etc-netns"  # present while a lab made /etc/netns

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

# started NAME PID PROGRAM: records a daemon that was started directly (not
# through a shell function), so that PID is, or becomes by exec, PROGRAM.
started() {
  echo "$2 $(readlink -f "$(command -v "$3")")" > "$state/$1.pid"
}

# A daemon that exited is gone even while nobody has reaped it yet: a
# zombie has no executable.
is_running() {  # is_running PID PROGRAM
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ]
}

# Alive whatever it runs: a daemon started through `ip netns exec` runs the
# shell, then ip, before it becomes itself.
is_alive() { [ -n "$(readlink "/proc/$1/exe" 2>/dev/null)" ]; }

stop_daemon() {  # stop_daemon PIDFILE
  local pid program
  read -r pid program < <(head -c 4096 "$1") || true
  pid=$(printf %s "$pid" | tr -dc 0-9)
  # Only a process that is still the daemon we started is stopped.
  if [ -n "$pid" ] && [ -n "$program" ] && is_running "$pid" "$program"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do is_running "$pid" "$program" || break; sleep 0.1; done
    if is_running "$pid" "$program"; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$1"
}

stop_daemons() {
  [ -d "$state" ] || return 0
  local pidfile
  for pidfile in "$state"/*.pid; do
    [ -e "$pidfile" ] || continue
    stop_daemon "$pidfile"
  done
}

# Labs of other prefixes may be built and removed at the same time: the
# places they share (/etc/netns and $shared) change only under this lock.
locked() { ( flock 9; "$@" ) 9<"$0"; }

claim_shared_places() {
  mkdir -p "$state"
  if mkdir "$etc_netns" 2>/dev/null; then touch "$made_etc_netns"; fi
  local role
  for role in "${roles[@]}"; do mkdir -p "$etc_netns/$(ns "$role")"; done
}

# /etc/netns goes only when a lab made it and no lab still uses it; $shared
# when no lab uses it.
release_shared_places() {
  local role
  for role in "${roles[@]}"; do rm -rf "${etc_netns:?}/$(ns "$role")"; done
  rm -rf "$state"
  if [ -e "$made_etc_netns" ] && rmdir "$etc_netns" 2>/dev/null; then rm -f "$made_etc_netns"; fi
  rmdir "$shared" 2>/dev/null || true
}

down() {
  stop_daemons
  local name
  for name in $(our_namespaces); do ip netns del "$name" 2>/dev/null || true; done
  locked release_shared_places
}

# The last octets of the stun namespace's addresses on the public segment.
stun_hosts=$(seq -s ' ' 10 18)

lab_hosts() {
  cat <<HOSTS
127.0.0.1 localhost
::1 localhost
198.20.0.10 stun.netlab.test stun-a.netlab.test
198.20.0.11 stun.netlab.test stun-b.netlab.test
198.20.0.20 access.vantely.app access.netlab.test stun.access.netlab.test
198.20.0.21 access.elsewhere.test
HOSTS
  local i
  for i in 1 2 3 4 5 6; do echo "198.20.1.$i six.netlab.test"; done
  for i in $stun_hosts; do echo "198.20.0.$i stun.vantely.app"; done
  echo "198.20.0.10 stun.vantely.net"
  echo "198.20.0.11 stun.vantely.net"
}

name_files() {  # name_files ROLE
  local directory
  directory="$etc_netns/$(ns "$1")"
  lab_hosts > "$directory/hosts"
  echo "nameserver 127.0.0.1" > "$directory/resolv.conf"
}

nat_router() {  # nat_router ROLE WAN_ADDRESS/LENGTH LAN_ADDRESS/LENGTH MASQUERADE_FLAGS
  local role=$1
  address "$role" wan "$2"
  address "$role" lan "$3"
  bring_up "$role" wan
  bring_up "$role" lan
  in_ns "$role" sysctl -qw net.ipv4.ip_forward=1
  # Unsolicited packets from the wan are dropped, as a home router's firewall
  # drops them: a dropped packet leaves no connection entry behind, where one
  # left by an early probe from a peer would take the mapping's own port and
  # make the router pick another for its host's later packets to that peer.
  in_ns "$role" nft -f - <<NFT
table ip netlab {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade $4
  }
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "wan" ct state new drop
  }
}
NFT
}

host_behind() {  # host_behind ROLE ADDRESS GATEWAY
  address "$1" eth0 "$2/24"
  bring_up "$1" eth0
  ip_in "$1" route add default via "$3"
}

add_namespaces() {
  local role
  for role in "$@"; do
    ip netns add "$(ns "$role")"
    bring_up "$role" lo
    # The tests listen on fixed ports in 40000-51999, inside the ephemeral
    # range: an earlier outgoing connection in the namespace must not be
    # holding one when a listener binds it.
    in_ns "$role" sysctl -qw net.ipv4.ip_local_reserved_ports=40000-51999
    name_files "$role"
  done
}

internet_up() {
  add_namespaces "${internet_roles[@]}"

  ip_in pub link add br0 type bridge
  bring_up pub br0
  link stun eth0 pub p-stun
  link svc eth0 pub p-svc
  link nat1 wan pub p-nat1
  link nat2 wan pub p-nat2
  link nat3 wan pub p-nat3
  for port in p-stun p-svc p-nat1 p-nat2 p-nat3; do
    ip_in pub link set "$port" master br0
    bring_up pub "$port"
  done

  local i
  for i in $stun_hosts; do address stun eth0 "198.20.0.$i/16"; done
  bring_up stun eth0
  address svc eth0 198.20.0.20/16
  address svc eth0 198.20.0.21/16
  bring_up svc eth0

  link nat1 lan host1 eth0
  link nat2 lan host2 eth0
  link nat3 lan host3 eth0
  nat_router nat1 198.20.0.2/16 10.1.0.1/24 ""
  nat_router nat2 198.20.0.3/16 10.2.0.1/24 "fully-random"
  nat_router nat3 198.20.0.5/16 10.3.0.1/24 ""
  host_behind host1 10.1.0.2 10.1.0.1
  host_behind host2 10.2.0.2 10.2.0.1
  host_behind host3 10.3.0.2 10.3.0.1
  address nat1 lan 2001:db8:1::1/64 nodad
  address host1 eth0 2001:db8:1::2/64 nodad
  ip_in host1 -6 route add default via 2001:db8:1::1

  link multi eth0 multi eth1
  address multi eth0 192.168.10.20/24
  address multi eth0 192.168.10.21/24
  address multi eth0 2001:db8:10::20/64 nodad
  address multi eth0 2001:db8:64::c633:6407/128 nodad
  address multi eth1 10.0.0.5/24
  address multi eth1 2001:db8:11::5/64 nodad
  for i in $(seq 10 29); do echo "addr add 10.0.0.$i/24 dev eth1"; done | ip_in multi -batch -
  ip_in multi tuntap add dev tun0 mode tun
  address multi tun0 10.8.0.2/24
  address multi tun0 2001:db8:8::2/64 nodad
  for link in eth0 eth1 tun0; do bring_up multi "$link"; done

  local listen=()
  for i in $stun_hosts; do listen+=(-L "198.20.0.$i"); done
  stun_server turnserver 3478 "${listen[@]}"
  stun_server turnserver-public 19302 -L 198.20.0.10 -L 198.20.0.11
}

stun_server() {  # stun_server NAME PORT -L ADDRESS...
  local name=$1 port=$2
  shift 2
  # Started directly (not through a shell function), so $! is the daemon:
  # ip netns exec replaces itself with it.
  ip netns exec "$(ns stun)" turnserver -n --stun-only --no-auth --no-cli --no-tls --no-dtls --no-rfc5780 \
    "$@" -p "$port" \
    --pidfile "$state/$name.self" --log-file "$state/$name.log" --simple-log --no-stdout-log \
    >/dev/null 2>&1 &
  started "$name" $! turnserver
}

needs_internet() {  # needs_internet SEGMENT
  [ -n "$(ip netns list | awk -v name="$(ns pub)" '$1 == name')" ] ||
    { echo "netlab: the $1 segment needs the internet segment first" >&2; return 1; }
}

direct_up() {
  needs_internet direct || return 1
  add_namespaces "${direct_roles[@]}"

  link direct eth0 pub p-direct
  link nat64 wan pub p-nat64
  for port in p-direct p-nat64; do
    ip_in pub link set "$port" master br0
    bring_up pub "$port"
  done
  address direct eth0 198.20.0.30/16
  address direct eth0 198.20.0.31/16
  bring_up direct eth0
  in_ns direct nft -f - <<NFT
table inet netlab {
  chain input {
    type filter hook input priority filter; policy accept;
    ip daddr 198.20.0.31 tcp dport 50000 drop
    tcp dport 50001 drop
    tcp dport 50002 reject with tcp reset
  }
}
NFT

  link nat64 lan v6ctl eth0
  address nat64 wan 198.20.0.4/16
  address nat64 lan 2001:db8:46::1/64 nodad
  bring_up nat64 wan
  bring_up nat64 lan
  address v6ctl eth0 2001:db8:46::2/64 nodad
  bring_up v6ctl eth0
  ip_in v6ctl -6 route add default via 2001:db8:46::1
  nat64_translator
}

# tayga on a tun device of the nat64 namespace: IPv6 packets to 64:ff9b::/96
# leave as IPv4 from its pool, which the namespace masquerades on its wan.
nat64_translator() {
  mkdir -p "$state/tayga"
  cat > "$state/tayga.conf" <<CONFIG
tun-device nat64
ipv4-addr 192.168.255.1
ipv6-addr 2001:db8:46:ff::1
prefix 64:ff9b::/96
dynamic-pool 192.168.255.0/24
data-dir $state/tayga
CONFIG
  in_ns nat64 tayga --mktun -c "$state/tayga.conf" >/dev/null
  bring_up nat64 nat64
  ip_in nat64 route add 192.168.255.0/24 dev nat64
  ip_in nat64 -6 route add 64:ff9b::/96 dev nat64
  ip_in nat64 -6 route add 2001:db8:46:ff::1/128 dev nat64
  in_ns nat64 sysctl -qw net.ipv4.ip_forward=1
  in_ns nat64 sysctl -qw net.ipv6.conf.all.forwarding=1
  in_ns nat64 nft -f - <<NFT
table ip netlab {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" ip saddr 192.168.255.0/24 masquerade
  }
}
NFT
  # Started directly, so $! is the daemon (see turnserver above).
  ip netns exec "$(ns nat64)" tayga --nodetach -c "$state/tayga.conf" >>"$state/tayga.log" 2>&1 &
  started tayga $! tayga
}

upnp_http_port=2189
upnp_wan_address=192.0.1.2/24
upnp_reserved_wan_address=203.0.113.2/24

upnp_up() {
  needs_internet upnp || return 1
  add_namespaces "${upnp_roles[@]}"

  link gw wan pub p-gw
  ip_in pub link set p-gw master br0
  bring_up pub p-gw
  # The service and nat1 reach the router's WAN address, on the same link,
  # and nothing else of this segment; gw's default route on its wan finds
  # them. host1 behind nat1 so meets the LAN's hosts from another NAT.
  ip_in svc route add "${upnp_wan_address%/*}/32" dev eth0
  ip_in nat1 route add "${upnp_wan_address%/*}/32" dev wan
  address stun eth0 192.0.1.10/24
  address stun eth0 2a0e:7700:1::10/64 nodad
  ip_in stun -6 route add 2a0e:7700:77::/64 via 2a0e:7700:1::2

  address gw wan "$upnp_wan_address"
  address gw wan 2a0e:7700:1::2/64 nodad
  bring_up gw wan
  ip_in gw route add default dev wan
  ip_in gw -6 route add default via 2a0e:7700:1::10 dev wan
  # No multicast snooping, as on the lan segment's link: the mDNS of ua and ub.
  ip_in gw link add lan type bridge mcast_snooping 0
  address gw lan 192.168.77.1/24
  address gw lan 2a0e:7700:77::1/64 nodad
  address gw lan fe80::1/64 nodad
  bring_up gw lan
  in_ns gw sysctl -qw net.ipv4.ip_forward=1
  in_ns gw sysctl -qw net.ipv6.conf.all.forwarding=1
  upnp_firewall

  link gw p-ua ua eth0
  link gw p-ub ub eth0
  link gw p-inner inner wan
  local port
  for port in p-ua p-ub p-inner; do
    ip_in gw link set "$port" master lan
    bring_up gw "$port"
  done
  upnp_client ua 20
  upnp_client ub 21
  link inner lan uc eth0
  nat_router inner 192.168.77.30/24 10.77.0.1/24 ""
  ip_in inner route add default via 192.168.77.1
  host_behind uc 10.77.0.2 10.77.0.1
  mdns_host ua netlab-ua
  mdns_host ub netlab-ub
  wait_for_avahi ua && wait_for_avahi ub || return 1
  upnp_start igd2
}

# Its link-local address is usable as soon as the link is up: no duplicate
# address detection, whose first second would leave a host talking to its
# link-local router from its global address instead.
upnp_client() {  # upnp_client ROLE LAST_OCTET
  in_ns "$1" sysctl -qw net.ipv6.conf.eth0.accept_dad=0
  host_behind "$1" "192.168.77.$2" 192.168.77.1
  address "$1" eth0 "2a0e:7700:77::$2/64" nodad
  ip_in "$1" -6 route add default via fe80::1 dev eth0
}

# The router's own ruleset, laid out where miniupnpd expects its chains
# (table inet filter): it fills "miniupnpd" with what it lets in and the two
# nat chains with its redirections; everything else is the router's.
upnp_firewall() {
  in_ns gw nft -f - <<NFT
table inet filter {
  chain forward {
    type filter hook forward priority filter; policy drop;
    ct state established,related accept
    iifname "lan" oifname { "lan", "wan" } accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    jump prerouting_miniupnpd
  }
  # Like a home router it drops what comes unasked from the WAN for
  # itself: answered by the stack, a punching peer's early packet would
  # leave a connection entry that moves the LAN host's own mapping off its
  # port.
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "wan" meta l4proto { tcp, udp } ct state new drop
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    jump postrouting_miniupnpd
    oifname "wan" ip saddr 192.168.77.0/24 masquerade
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
NFT
}

# Only allow rules: a deny rule makes this miniupnpd stall.
upnp_config() {  # upnp_config MODE
  cat <<CONFIG
ext_ifname=wan
ext_ifname6=wan
listening_ip=lan
http_port=$upnp_http_port
enable_natpmp=yes
enable_upnp=yes
ipv6_disable=no
secure_mode=yes
system_uptime=no
min_lifetime=10
lease_file=$state/miniupnpd.leases
uuid=3f0c9a52-77a1-4d5e-9b0e-6c0a1d2e7701
friendly_name=netlab gateway
serial=77
model_number=1
force_igd_desc_v1=$([ "$1" = igd1 ] && echo yes || echo no)
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1-65535 192.168.77.0/24 1-65535
CONFIG
}

# The daemon runs in a mount namespace of its own whose /dev/console is
# /dev/null. With -d it logs every SSDP, HTTP and PCP exchange to its stderr
# (the log file), and where no syslog daemon listens on /dev/log the C
# library writes each message to /dev/console too: on a virtual machine a
# serial line that every lab's router waits on in turn, which left requests
# unanswered for seconds when many labs ran. The log file keeps every message.
upnp_in_private_mounts='mount --bind /dev/null /dev/console && exec miniupnpd -d -f "$1" -P "$2"'

upnp_listening() {
  [ -n "$(in_ns gw ss -Hlun "sport = :5351")" ] && [ -n "$(in_ns gw ss -Hltn "sport = :$upnp_http_port")" ]
}

upnp_stop() { [ -e "$state/miniupnpd.pid" ] && stop_daemon "$state/miniupnpd.pid" || true; }

# What a router's reboot loses: the mappings in its ruleset and its lease file.
upnp_forget_mappings() {
  local chain
  for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
    in_ns gw nft flush chain inet filter "$chain"
  done
  rm -f "$state/miniupnpd.leases"
}

# The WAN address of the mode: a reserved one makes the daemon refuse to map.
upnp_wan() {  # upnp_wan MODE
  local wanted=$upnp_wan_address
  [ "$1" = reserved-wan ] && wanted=$upnp_reserved_wan_address
  ip_in gw -4 addr flush dev wan
  address gw wan "$wanted"
  ip_in gw route replace default dev wan
}

upnp_start() {  # upnp_start MODE
  upnp_wan "$1"
  echo "$1" > "$state/miniupnpd.mode"
  upnp_config "$1" > "$state/miniupnpd.conf"
  # Started through execs only, so $! is, or becomes, the daemon (see
  # turnserver above); its own pid file is not ours to read. A stale one is
  # removed first: miniupnpd refuses to start while that file names any live
  # process, and once pid numbers wrap an unrelated process may hold the old
  # daemon's number.
  rm -f "$state/miniupnpd.self"
  ip netns exec "$(ns gw)" unshare -m --propagation private sh -c "$upnp_in_private_mounts" sh \
    "$state/miniupnpd.conf" "$state/miniupnpd.self" >>"$state/miniupnpd.log" 2>&1 </dev/null &
  local pid=$!
  started miniupnpd $pid miniupnpd
  for _ in $(seq 200); do
    is_alive $pid || break
    upnp_listening && return 0
    sleep 0.05
  done
  echo "netlab: miniupnpd did not start; the end of its log:" >&2
  tail -n 5 "$state/miniupnpd.log" >&2
  upnp_stop
  return 1
}

upnp() {  # upnp start|stop|restart [MODE] [--reboot] [--http-port PORT]
  local action=$1 mode="" reboot=no
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      igd2|igd1|reserved-wan) mode=$1 ;;
      --reboot) reboot=yes ;;
      --http-port)
        [[ ${2-} =~ ^[1-9][0-9]{3,4}$ ]] && [ "$2" -ge 1024 ] && [ "$2" -le 65535 ] || usage
        upnp_http_port=$2
        shift ;;
      *) usage ;;
    esac
    shift
  done
  [ -e "$state/miniupnpd.mode" ] || { echo "netlab: no upnp segment in lab $prefix" >&2; return 1; }
  case $action in
    stop) upnp_stop; return 0 ;;
    start) mode=${mode:-igd2} ;;
    restart) mode=${mode:-$(head -c 64 "$state/miniupnpd.mode" | tr -dc a-z0-9-)} ;;
    *) usage ;;
  esac
  upnp_stop
  [ $reboot = no ] || upnp_forget_mappings
  upnp_start "$mode"
}

bus_socket() { echo "$state/$1.bus"; }
bus_address() { echo "unix:path=$(bus_socket "$1")"; }

# A system bus that lets every local client own and call anything: it
# serves only the lab's own daemons and tests.
bus_config() {  # bus_config ROLE
  cat <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$(bus_address "$1")</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONFIG
}

avahi_config() {  # avahi_config HOST_NAME
  cat <<CONFIG
[server]
host-name=$1
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONFIG
}

# The daemon's pid file, its socket and its static services live in a mount
# namespace of its own: a private /run and an empty services folder.
avahi_in_private_mounts='mount -t tmpfs -o mode=0755 netlab /run && mkdir /run/avahi-daemon &&
  mount -t tmpfs -o mode=0755 netlab /etc/avahi/services &&
  exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$1"'

lan_side() {  # lan_side ROLE ADDRESS HOST_NAME
  address "$1" eth0 "$2/24"
  bring_up "$1" eth0
  mdns_host "$1" "$3"
}

# Its own system bus and an avahi-daemon on it, advertising on eth0.
mdns_host() {  # mdns_host ROLE HOST_NAME
  local role=$1 bus
  bus=$(bus_socket "$role")
  bus_config "$role" > "$state/$role.bus.conf"
  avahi_config "$2" > "$state/$role.avahi.conf"
  ip netns exec "$(ns "$role")" dbus-daemon --config-file="$state/$role.bus.conf" --nofork --nopidfile --nosyslog \
    >"$state/$role.bus.log" 2>&1 &
  started "$role.bus" $! dbus-daemon
  for _ in $(seq 100); do [ -S "$bus" ] && break; sleep 0.05; done
  [ -S "$bus" ] || { echo "netlab: the bus of $role did not start" >&2; return 1; }
  start_avahi "$role"
}

start_avahi() {  # start_avahi ROLE
  DBUS_SYSTEM_BUS_ADDRESS=$(bus_address "$1") ip netns exec "$(ns "$1")" \
    unshare -m --propagation private sh -c "$avahi_in_private_mounts" sh "$state/$1.avahi.conf" \
    >>"$state/$1.avahi.log" 2>&1 &
  started "$1.avahi" $! avahi-daemon
}

# The server state 2 is "running": its host name is established.
avahi_running() {  # avahi_running ROLE
  DBUS_SYSTEM_BUS_ADDRESS=$(bus_address "$1") dbus-send --system --print-reply --reply-timeout=1000 \
    --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'
}

wait_for_avahi() {  # wait_for_avahi ROLE
  for _ in $(seq 200); do avahi_running "$1" && return 0; sleep 0.05; done
  echo "netlab: avahi-daemon of $1 did not start (see $state/$1.avahi.log)" >&2
  return 1
}

lan_up() {
  add_namespaces "${lan_roles[@]}"
  # No multicast snooping: without a querier on the link it could hold back
  # the mDNS groups' traffic.
  ip_in lan link add br0 type bridge mcast_snooping 0
  bring_up lan br0
  local role
  for role in lan-a lan-b lan-r; do
    link "$role" eth0 lan "p-$role"
    ip_in lan link set "p-$role" master br0
    bring_up lan "p-$role"
  done
  link lan-r eth1 lan-c eth0
  address lan-r eth0 10.50.0.254/24
  address lan-r eth1 10.51.0.1/24
  bring_up lan-r eth0
  bring_up lan-r eth1
  in_ns lan-r sysctl -qw net.ipv4.ip_forward=1

  lan_side lan-a 10.50.0.1 netlab-a
  lan_side lan-b 10.50.0.2 netlab-b
  lan_side lan-c 10.51.0.2 netlab-c
  ip_in lan-a route add 10.51.0.0/24 via 10.50.0.254
  ip_in lan-b route add 10.51.0.0/24 via 10.50.0.254
  ip_in lan-c route add default via 10.51.0.1
  for role in lan-a lan-b lan-c; do wait_for_avahi "$role" || return 1; done
}

up() {
  down
  locked claim_shared_places
  local segment
  for segment in "$@"; do
    case $segment in
      internet) internet_up ;;
      direct) direct_up ;;
      lan) lan_up ;;
      upnp) upnp_up ;;
    esac
  done
}

required_tools() {
  local segment
  echo ip flock
  for segment in "$@"; do
    case $segment in
      internet) echo nft turnserver ;;
      direct) echo nft tayga ;;
      lan) echo dbus-daemon dbus-send avahi-daemon unshare ;;
      upnp) echo nft miniupnpd ss dbus-daemon dbus-send avahi-daemon unshare ;;
      *) echo "netlab: unknown segment '$segment'" >&2; exit 2 ;;
    esac
  done
}

status() {
  local name pidfile
  for name in $(our_namespaces); do echo "namespace $name"; done
  for pidfile in "$state"/*.pid; do
    [ -e "$pidfile" ] || continue
    read -r pid _ < <(head -c 4096 "$pidfile") || true
    pid=$(printf %s "$pid" | tr -dc 0-9)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then echo "daemon $(basename "$pidfile" .pid) $pid"; fi
  done
}

case $command in
  up)
    [ $# -gt 0 ] || set -- internet
    for tool in $(required_tools "$@"); do
      command -v "$tool" >/dev/null || { echo "netlab: $tool is missing" >&2; exit 1; }
    done
    if ! up "$@"; then down; echo "netlab: could not build the lab" >&2; exit 1; fi
    ;;
  down) down ;;
  status) status ;;
  exec)
    [ $# -ge 2 ] || usage
    role=$1
    shift
    if [ -S "$(bus_socket "$role")" ]; then export DBUS_SYSTEM_BUS_ADDRESS; DBUS_SYSTEM_BUS_ADDRESS=$(bus_address "$role"); fi
    exec ip netns exec "$(ns "$role")" "$@"
    ;;
  daemon)
    [ $# -ge 3 ] || usage
    role=$1 name=$2
    shift 2
    [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9.-]{0,30}$ ]] || { echo "netlab: bad daemon name '$name'" >&2; exit 2; }
    [ -d "$state" ] || { echo "netlab: no lab $prefix" >&2; exit 1; }
    program=$(command -v "$1") || { echo "netlab: $1 is missing" >&2; exit 1; }
    # ip netns exec replaces itself with the program, so $! is the daemon.
    ip netns exec "$(ns "$role")" "$@" >>"$state/$name.log" 2>&1 </dev/null &
    started "$name" $! "$program"
    echo $!
    ;;
  stop)
    [ $# -eq 1 ] && [ -e "$state/$1.pid" ] || usage
    stop_daemon "$state/$1.pid"
    ;;
  bus)
    [ $# -eq 1 ] && [ -S "$(bus_socket "$1")" ] || usage
    bus_address "$1"
    ;;
  upnp)
    [ $# -ge 1 ] || usage
    upnp "$@"
    ;;
  avahi)
    [ $# -eq 2 ] && [ -e "$state/$1.avahi.conf" ] || usage
    case $2 in
      stop) stop_daemon "$state/$1.avahi.pid" ;;
      start) start_avahi "$1"; wait_for_avahi "$1" ;;
      *) usage ;;
    esac
    ;;
  *) usage ;;
esac
