#!/usr/bin/env bash
# Re-records what the lab's router (miniupnpd in PREFIX-gw) answers a LAN
# client, as the UPnP core's test fixtures (tests/UPnPCore/data) and the UPnP
# fuzz target's seeds (fuzz/corpus/upnp-messages, named "miniupnpd-*").
#
#   tests/netlab/record_upnp.sh [PREFIX]     (root; builds and removes lab PREFIX, "rec" by default)
#
# What the recordings show:
#   igd2-rootDesc, igd1-rootDesc    the descriptions of the two modes: IGD:2 nests
#       WANIPConnection:2 and WANIPv6FirewallControl:1 in a WANConnectionDevice:2
#       inside a WANDevice:2 that carries WANCommonInterfaceConfig:1; IGD:1 has
#       WANIPConnection:1 and no firewall service
#   status, external-address, add-mapping, mapping-entry, delete-mapping
#       the answers to ua's GetStatusInfo ("Connected"), GetExternalIPAddress
#       (192.0.1.2), AddPortMapping of TCP 41000 to itself for 3600 s, its read-back
#       (the remaining lease) and DeletePortMapping; firewall-status is
#       GetFirewallStatus, which works over IPv4
#   reserved-external-address       GetExternalIPAddress behind a reserved WAN
#       address (203.0.113.2): status 200 with an empty NewExternalIPAddress
#   fault-714 (read-back of a missing mapping), fault-718 (ub asking for the
#       external port ua holds), fault-716 (external port 0), fault-606 (AddPinhole
#       over IPv4), fault-501 (GetOutboundPinholeTimeout, which always fails):
#       every fault is status 500 with faultstring "UPnPError"; the descriptions
#       are the daemon's own texts, not always the code's name
#   fault-501-reserved              AddPortMapping behind the reserved WAN address
#   ssdp-<target>                   the first answer to an M-SEARCH for each of the
#       five gateway targets; the daemon answers each search twice, all with one
#       LOCATION, and answers WANPPPConnection:1 although it has no such service
#
# The Server header holds the kernel release of the machine that recorded them.
set -euo pipefail

prefix=${1:-rec}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data=$root/tests/UPnPCore/data
corpus=$root/fuzz/corpus/upnp-messages
router=192.168.77.1
port=2189
connection1=urn:schemas-upnp-org:service:WANIPConnection:1
connection2=urn:schemas-upnp-org:service:WANIPConnection:2
firewall=urn:schemas-upnp-org:service:WANIPv6FirewallControl:1

lab() { bash "$here/netlab.sh" "$@"; }
exchange() {  # exchange ROLE ARGUMENT...
  local role=$1
  shift
  lab exec "$prefix" "$role" python3 "$here/upnp_exchange.py" "$@"
}
get() { exchange ua get "$router" "$port" "$1" > "$data/$2.http"; }
action() {  # action ROLE NAME CONTROL SERVICE ACTION [NAME=VALUE...]
  local role=$1 name=$2
  shift 2
  exchange "$role" soap "$router" "$port" "$@" > "$data/$name.http"
}
mapping() {  # the AddPortMapping arguments for TCP 41000 to CLIENT:41000
  echo NewRemoteHost= "NewExternalPort=$2" NewProtocol=TCP NewInternalPort=41000 "NewInternalClient=$1" \
    NewEnabled=1 NewPortMappingDescription=fixture NewLeaseDuration=3600
}
entry() { echo NewRemoteHost= NewExternalPort=41000 NewProtocol=TCP; }
pinhole() {
  echo RemoteHost= RemotePort=0 InternalClient=2a0e:7700:77::20 InternalPort=41000 Protocol=6
}

trap 'lab down "$prefix"' EXIT
lab up "$prefix" internet upnp
mkdir -p "$data" "$corpus"

get /rootDesc.xml igd2-rootDesc
# shellcheck disable=SC2046
{
  action ua status /ctl/IPConn "$connection2" GetStatusInfo
  action ua external-address /ctl/IPConn "$connection2" GetExternalIPAddress
  action ua add-mapping /ctl/IPConn "$connection2" AddPortMapping $(mapping 192.168.77.20 41000)
  action ua mapping-entry /ctl/IPConn "$connection2" GetSpecificPortMappingEntry $(entry)
  action ub fault-718 /ctl/IPConn "$connection2" AddPortMapping $(mapping 192.168.77.21 41000)
  action ua delete-mapping /ctl/IPConn "$connection2" DeletePortMapping $(entry)
  action ua fault-714 /ctl/IPConn "$connection2" GetSpecificPortMappingEntry $(entry)
  action ua fault-716 /ctl/IPConn "$connection2" AddPortMapping $(mapping 192.168.77.20 0)
  action ua firewall-status /ctl/IP6FCtl "$firewall" GetFirewallStatus
  action ua fault-606 /ctl/IP6FCtl "$firewall" AddPinhole $(pinhole) LeaseTime=3600
  action ua fault-501 /ctl/IP6FCtl "$firewall" GetOutboundPinholeTimeout $(pinhole)
}
for target in device:InternetGatewayDevice:2 device:InternetGatewayDevice:1 service:WANIPConnection:2 \
              service:WANIPConnection:1 service:WANPPPConnection:1; do
  heard=$(mktemp)
  exchange ua ssdp "urn:schemas-upnp-org:$target" 2 > "$heard"
  echo "record_upnp: $(grep -ac '^== ' "$heard") answers to $target"
  # The first datagram: the bytes between the first two "== FROM BYTES" lines.
  awk 'NR == 1 { next } /^== / { exit } { print }' "$heard" > "$data/ssdp-${target//:/-}.ssdp"
  rm -f "$heard"
done

lab upnp "$prefix" restart igd1
get /rootDesc.xml igd1-rootDesc

lab upnp "$prefix" restart reserved-wan
# shellcheck disable=SC2046
{
  action ua reserved-external-address /ctl/IPConn "$connection2" GetExternalIPAddress
  action ua fault-501-reserved /ctl/IPConn "$connection2" AddPortMapping $(mapping 192.168.77.20 41000)
}

# Fuzz seeds: the first byte picks the reader (fuzz/UPnPMessagesFuzz.cpp).
body() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.stdout.buffer.write(d[d.index(b"\r\n\r\n") + 4:])' "$1"; }
{ printf '\000\007'; cat "$data/mapping-entry.http"; } > "$corpus/miniupnpd-response"
for mode in igd2 igd1; do { printf '\001'; body "$data/$mode-rootDesc.http"; } > "$corpus/miniupnpd-$mode-description"; done
{ printf '\002\000'; body "$data/mapping-entry.http"; } > "$corpus/miniupnpd-soap-entry"
{ printf '\002\001'; body "$data/fault-718.http"; } > "$corpus/miniupnpd-soap-fault"
{ printf '\003'; cat "$data/ssdp-service-WANPPPConnection-1.ssdp"; } > "$corpus/miniupnpd-ssdp"
echo "record_upnp: recorded into $data and $corpus"
