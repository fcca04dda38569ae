#include <gtest/gtest.h>

#include <net/if_arp.h>

#include "PortMappingCore/LinkFacts.hpp"

namespace vantely {
namespace {

LinkFacts link(std::string name, std::uint16_t linkType, std::string kind = "", std::string deviceType = "") {
    LinkFacts facts;
    facts.name = std::move(name);
    facts.linkType = linkType;
    facts.kind = std::move(kind);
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

struct KindCase {
    const char* label;
    LinkFacts facts;
    InterfaceKind kind;
};

TEST(InterfaceKind, FollowsWhatTheKernelReports) {
    using enum InterfaceKind;
    auto ethernetCard = hardware(link("enp3s0", ARPHRD_ETHER));
    auto wifiCard = wireless(link("wlp2s0", ARPHRD_ETHER, "", "wlan"));
    auto vethPort = link("veth1a2b", ARPHRD_ETHER, "veth");
    const KindCase cases[] = {
        {"ethernet card", ethernetCard, wiredEthernet},
        {"eth0", hardware(link("eth0", ARPHRD_ETHER)), wiredEthernet},
        {"veth of a container", link("eth0", ARPHRD_ETHER, "veth"), wiredEthernet},
        {"vlan", link("eth0.7", ARPHRD_ETHER, "vlan"), wiredEthernet},
        {"bond", link("bond0", ARPHRD_ETHER, "bond"), wiredEthernet},
        {"macvlan", link("mv0", ARPHRD_ETHER, "macvlan"), wiredEthernet},
        {"wifi by devtype", link("wlan0", ARPHRD_ETHER, "", "wlan"), wifi},
        {"wifi by wireless folder", wireless(link("wlp2s0", ARPHRD_ETHER)), wifi},
        {"wifi direct group", link("p2p-wlan0-0", ARPHRD_ETHER, "", "wlan"), peerToPeer},
        {"monitor mode", link("mon0", 803, "", "wlan"), other},
        {"loopback", link("lo", ARPHRD_LOOPBACK), loopback},
        {"wwan by devtype", hardware(link("wwan0", ARPHRD_ETHER, "", "wwan")), cellular},
        {"wwan link", link("wwan0", ARPHRD_NONE, "wwan"), cellular},
        {"raw-ip modem", link("rmnet0", ARPHRD_RAWIP), cellular},
        {"tun", link("tun0", ARPHRD_NONE, "tun"), tunnel},
        {"tap, an ethernet-type tunnel", link("tap0", ARPHRD_ETHER, "tun"), tunnel},
        {"wireguard", link("wg0", ARPHRD_NONE, "wireguard"), tunnel},
        {"ppp", link("ppp0", ARPHRD_PPP, "ppp"), tunnel},
        {"ppp without a kind", link("ppp0", ARPHRD_PPP), tunnel},
        {"ipip", link("tunl0", ARPHRD_TUNNEL, "ipip"), tunnel},
        {"ip6tnl", link("ip6tnl0", ARPHRD_TUNNEL6, "ip6tnl"), tunnel},
        {"sit", link("sit0", ARPHRD_SIT, "sit"), tunnel},
        {"gre", link("gre1", ARPHRD_IPGRE, "gre"), tunnel},
        {"gretap", link("gretap1", ARPHRD_ETHER, "gretap"), tunnel},
        {"ip6gre", link("ip6gre1", 823, "ip6gre"), tunnel},
        {"xfrm", link("ipsec0", ARPHRD_NONE, "xfrm"), tunnel},
        {"l2tp ethernet", link("l2tpeth0", ARPHRD_ETHER, "l2tp"), tunnel},
        {"unknown headerless link", link("x0", ARPHRD_NONE), tunnel},
        {"dummy", link("dummy0", ARPHRD_ETHER, "dummy"), virtual_},
        {"vxlan", link("vxlan0", ARPHRD_ETHER, "vxlan"), virtual_},
        {"geneve", link("gnv0", ARPHRD_ETHER, "geneve"), virtual_},
        {"bridge without ports", bridgeOf({}), bridge},
        {"bridge of veths", bridgeOf({vethPort, vethPort}), bridge},
        {"bridge of a tap and a card", bridgeOf({hardware(link("tap0", ARPHRD_ETHER, "tun")), ethernetCard}),
         wiredEthernet},
        {"bridge of a wifi card", bridgeOf({vethPort, wifiCard}), wifi},
        {"bridge of a hardware dummy", bridgeOf({hardware(link("d0", ARPHRD_ETHER, "dummy"))}), bridge},
        {"bridge by devtype only", link("virbr0", ARPHRD_ETHER, "", "bridge"), bridge},
        {"infiniband", hardware(link("ib0", 32)), other},
        {"can bus", link("can0", 280, "can"), other},
    };
    for (const auto& c : cases) EXPECT_EQ(interfaceKind(c.facts), c.kind) << c.label;
}

TEST(InterfaceKind, OnlyWiFiAndWiredEthernetArePhysicalLANs) {
    for (auto kind : allCases<InterfaceKind>())
        EXPECT_EQ(isPhysicalLAN(kind), kind == InterfaceKind::wifi || kind == InterfaceKind::wiredEthernet)
            << caseName(kind);
    EXPECT_EQ(caseName(InterfaceKind::virtual_), "virtual");
}

}  // namespace
}  // namespace vantely
