#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/Net/LinkFacts.hpp"

// net/if.h before the kernel headers, which otherwise define its flags twice.
#include <net/if.h>

#include <linux/if_arp.h>

namespace vantely::net {
namespace {

LinkFacts link(std::string name, std::uint16_t hardwareType, std::string linkKind = "", std::string deviceType = "") {
    LinkFacts facts;
    facts.name = std::move(name);
    facts.hardwareType = hardwareType;
    facts.linkKind = std::move(linkKind);
    facts.deviceType = std::move(deviceType);
    return facts;
}

LinkFacts hardware(LinkFacts facts) {
    facts.hardware = true;
    return facts;
}

LinkFacts wireless(LinkFacts facts) {
    facts.wireless = true;
    return hardware(std::move(facts));
}

LinkFacts bridgeOf(std::vector<LinkFacts> ports) {
    auto facts = link("br0", ARPHRD_ETHER, "bridge", "bridge");
    facts.bridgePorts = std::move(ports);
    return facts;
}

struct ClassCase {
    const char* label;
    LinkFacts facts;
    LinkClass linkClass;
    InterfaceKind reported;
};

// One judgement serves the path monitor (the reported kind) and port mapping
// (the class), so each row holds for both. The rows marked "decides" are links
// that a path and a mapping eligibility once told apart differently.
TEST(LinkFacts, OneClassAndItsReportedKindFollowWhatTheKernelReports) {
    using enum LinkClass;
    using Kind = InterfaceKind;
    auto ethernetCard = hardware(link("enp3s0", ARPHRD_ETHER));
    auto wifiCard = wireless(link("wlp2s0", ARPHRD_ETHER, "", "wlan"));
    auto vethPort = link("veth1a2b", ARPHRD_ETHER, "veth");
    const ClassCase cases[] = {
        {"ethernet card", ethernetCard, wiredEthernet, Kind::wired},
        {"eth0", hardware(link("eth0", ARPHRD_ETHER)), wiredEthernet, Kind::wired},
        {"veth of a container", link("eth0", ARPHRD_ETHER, "veth"), wiredEthernet, Kind::wired},
        {"vlan", link("eth0.7", ARPHRD_ETHER, "vlan"), wiredEthernet, Kind::wired},
        {"bond", link("bond0", ARPHRD_ETHER, "bond"), wiredEthernet, Kind::wired},
        {"macvlan", link("mv0", ARPHRD_ETHER, "macvlan"), wiredEthernet, Kind::wired},
        {"wifi by devtype", link("wlan0", ARPHRD_ETHER, "", "wlan"), wifi, Kind::wireless},
        // Decides: the wireless folder alone makes Wi-Fi.
        {"wifi by wireless folder", wireless(link("wlp2s0", ARPHRD_ETHER)), wifi, Kind::wireless},
        {"wifi direct group", link("p2p-wlan0-0", ARPHRD_ETHER, "", "wlan"), peerToPeer, Kind::wireless},
        // Decides: a monitor-mode link carries no Ethernet frames, so no network.
        {"monitor mode", link("mon0", ARPHRD_IEEE80211_RADIOTAP, "", "wlan"), other, Kind::other},
        {"loopback", link("lo", ARPHRD_LOOPBACK), loopback, Kind::loopback},
        {"wwan by devtype", hardware(link("wwan0", ARPHRD_ETHER, "", "wwan")), cellular, Kind::cellular},
        // Decides: a modem stays a modem though, like a tunnel, it has no link-layer header.
        {"headerless modem", link("wwan0", ARPHRD_NONE, "", "wwan"), cellular, Kind::cellular},
        {"wwan link", link("wwan0", ARPHRD_NONE, "wwan"), cellular, Kind::cellular},
        {"raw-ip modem", link("rmnet0", ARPHRD_RAWIP), cellular, Kind::cellular},
        {"tun", link("tun0", ARPHRD_NONE, "tun"), tunnel, Kind::tunnel},
        {"tap, an ethernet-type tunnel", link("tap0", ARPHRD_ETHER, "tun"), tunnel, Kind::tunnel},
        {"wireguard", link("wg0", ARPHRD_NONE, "wireguard"), tunnel, Kind::tunnel},
        {"wireguard named freely", link("office", ARPHRD_NONE, "wireguard"), tunnel, Kind::tunnel},
        {"ppp", link("ppp0", ARPHRD_PPP, "ppp"), tunnel, Kind::tunnel},
        {"ppp without a kind", link("ppp0", ARPHRD_PPP), tunnel, Kind::tunnel},
        {"ipip", link("tunl0", ARPHRD_TUNNEL, "ipip"), tunnel, Kind::tunnel},
        {"ip6tnl", link("ip6tnl0", ARPHRD_TUNNEL6, "ip6tnl"), tunnel, Kind::tunnel},
        {"sit", link("sit0", ARPHRD_SIT, "sit"), tunnel, Kind::tunnel},
        {"gre", link("gre1", ARPHRD_IPGRE, "gre"), tunnel, Kind::tunnel},
        {"gretap", link("gretap1", ARPHRD_ETHER, "gretap"), tunnel, Kind::tunnel},
        {"ip6gre", link("ip6gre1", ARPHRD_IP6GRE, "ip6gre"), tunnel, Kind::tunnel},
        // Decides: the GRE-over-IPv6 type is a tunnel's whatever the kind says.
        {"ip6gre without a kind", link("ip6gre1", ARPHRD_IP6GRE), tunnel, Kind::tunnel},
        // Decides: ERSPAN and L2TP carry Ethernet frames, and are tunnels all the same.
        {"erspan", link("erspan1", ARPHRD_ETHER, "erspan"), tunnel, Kind::tunnel},
        {"l2tp ethernet", link("l2tpeth0", ARPHRD_ETHER, "l2tp"), tunnel, Kind::tunnel},
        {"xfrm", link("ipsec0", ARPHRD_NONE, "xfrm"), tunnel, Kind::tunnel},
        {"unknown headerless link", link("x0", ARPHRD_NONE), tunnel, Kind::tunnel},
        // Decides: the void type says nothing is known of the link (teql's), not that it tunnels.
        {"void link", link("teql0", ARPHRD_VOID), other, Kind::other},
        {"dummy", link("dummy0", ARPHRD_ETHER, "dummy"), virtualLink, Kind::wired},
        {"vxlan", link("vxlan0", ARPHRD_ETHER, "vxlan"), virtualLink, Kind::wired},
        {"geneve", link("gnv0", ARPHRD_ETHER, "geneve"), virtualLink, Kind::wired},
        {"bridge without ports", bridgeOf({}), bridge, Kind::wired},
        {"bridge of veths", bridgeOf({vethPort, vethPort}), bridge, Kind::wired},
        {"bridge of a tap and a card", bridgeOf({hardware(link("tap0", ARPHRD_ETHER, "tun")), ethernetCard}),
         wiredEthernet, Kind::wired},
        // Decides: a bridge over this host's Wi-Fi card is on the Wi-Fi network.
        {"bridge of a wifi card", bridgeOf({vethPort, wifiCard}), wifi, Kind::wireless},
        {"bridge of a hardware dummy", bridgeOf({hardware(link("d0", ARPHRD_ETHER, "dummy"))}), bridge, Kind::wired},
        {"bridge by devtype only", link("virbr0", ARPHRD_ETHER, "", "bridge"), bridge, Kind::wired},
        {"infiniband", hardware(link("ib0", ARPHRD_INFINIBAND)), other, Kind::other},
        {"can bus", link("can0", ARPHRD_CAN, "can"), other, Kind::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linkClass(c.facts), c.linkClass) << c.label;
        EXPECT_EQ(classifyLink(c.facts), c.reported) << c.label;
    }
}

}  // namespace
}  // namespace vantely::net
