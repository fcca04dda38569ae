#include <gtest/gtest.h>

#include <string_view>

#include "PortMappingNetwork/SystemInterfaces.hpp"

// net/if.h before the kernel headers, which otherwise define its flags twice.
#include <net/if.h>

#include <linux/if_arp.h>

namespace vantely {
namespace {

TEST(SystemInterfaces, EveryLinkClassIsTheKindOfTheSameName) {
    for (auto linkClass : allCases<net::LinkClass>()) {
        std::string_view expected = linkClass == net::LinkClass::virtualLink ? "virtual" : caseName(linkClass);
        EXPECT_EQ(caseName(interfaceKind(linkClass)), expected);
    }
}

// The path monitor's interface and the mapping's are judged from the same
// facts by the same rule: a modem without a link-layer header is cellular to
// both (no tunnel), a bridge of container ports wired to the path and a bridge,
// no physical LAN, to port mapping.
TEST(SystemInterfaces, APathInterfaceIsJudgedAsThePathMonitorJudgedIt) {
    struct Case {
        const char* label;
        net::LinkFacts facts;
        net::InterfaceKind reported;
        InterfaceKind kind;
    };
    net::LinkFacts containerBridge{.name = "docker0", .hardwareType = ARPHRD_ETHER, .linkKind = "bridge"};
    containerBridge.bridgePorts.push_back({.name = "veth1a2b", .hardwareType = ARPHRD_ETHER, .linkKind = "veth"});
    const Case cases[] = {
        {"headerless modem",
         {.name = "wwan0", .hardwareType = ARPHRD_NONE, .deviceType = "wwan"},
         net::InterfaceKind::cellular,
         InterfaceKind::cellular},
        {"wireguard",
         {.name = "wg0", .hardwareType = ARPHRD_NONE, .linkKind = "wireguard"},
         net::InterfaceKind::tunnel,
         InterfaceKind::tunnel},
        {"container bridge", containerBridge, net::InterfaceKind::wired, InterfaceKind::bridge},
        {"ethernet card",
         {.name = "eth0", .hardwareType = ARPHRD_ETHER, .hardware = true},
         net::InterfaceKind::wired,
         InterfaceKind::wiredEthernet},
    };
    for (const auto& c : cases) {
        net::PathInterface path(c.facts.name, net::classifyLink(c.facts), 7, c.facts);
        EXPECT_EQ(path.kind, c.reported) << c.label;
        EXPECT_EQ(networkInterface(path), (NetworkInterface{c.facts.name, 7, c.kind})) << c.label;
    }
    // An interface without an index is no interface to map on.
    EXPECT_EQ(networkInterface(net::PathInterface("eth0", net::InterfaceKind::wired)), std::nullopt);
}

}  // namespace
}  // namespace vantely
