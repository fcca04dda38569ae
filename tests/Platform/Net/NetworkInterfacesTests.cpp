#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Net/RouteLookup.hpp"

// After the headers above, which bring in net/if.h: the kernel header must come second.
#include <linux/if_arp.h>

namespace vantely::net {
namespace {

TEST(NetworkInterfaces, LinksAreClassifiedByWhatTheKernelReports) {
    struct Case {
        LinkFacts facts;
        InterfaceKind kind;
    } cases[] = {
        {{"lo", ARPHRD_LOOPBACK, "", ""}, InterfaceKind::loopback},
        {{"eth0", ARPHRD_ETHER, "", ""}, InterfaceKind::wired},
        {{"enp3s0", ARPHRD_ETHER, "", ""}, InterfaceKind::wired},
        {{"eth0", ARPHRD_ETHER, "veth", ""}, InterfaceKind::wired},  // a container's uplink
        {{"wlan0", ARPHRD_ETHER, "", "wlan"}, InterfaceKind::wireless},
        {{"wwan0", ARPHRD_NONE, "", "wwan"}, InterfaceKind::tunnel},  // raw-IP modems look like tun
        {{"usb0", ARPHRD_ETHER, "", "wwan"}, InterfaceKind::cellular},
        {{"tun0", ARPHRD_NONE, "tun", ""}, InterfaceKind::tunnel},
        {{"tap0", ARPHRD_ETHER, "tun", ""}, InterfaceKind::tunnel},
        {{"wg0", ARPHRD_NONE, "wireguard", ""}, InterfaceKind::tunnel},
        {{"office", ARPHRD_NONE, "wireguard", ""}, InterfaceKind::tunnel},  // named freely, still a tunnel
        {{"ppp0", ARPHRD_PPP, "", ""}, InterfaceKind::tunnel},
        {{"gre1", ARPHRD_IPGRE, "gre", ""}, InterfaceKind::tunnel},
        {{"sit1", ARPHRD_SIT, "sit", ""}, InterfaceKind::tunnel},
        {{"can0", ARPHRD_CAN, "", ""}, InterfaceKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyLink(c.facts), c.kind) << c.facts.name;
}

TEST(NetworkInterfaces, TheLoopbackLinkAndItsAddressesAreRead) {
    auto links = readNetworkLinks();
    ASSERT_TRUE(links);
    auto lo = std::find_if(links->begin(), links->end(), [](const NetworkLink& link) { return link.name == "lo"; });
    ASSERT_NE(lo, links->end());
    EXPECT_EQ(lo->kind, InterfaceKind::loopback);
    EXPECT_TRUE(lo->up);

    auto addresses = readInterfaceAddresses();
    ASSERT_TRUE(addresses);
    Bytes ipv4Loopback{127, 0, 0, 1};
    auto found = std::find_if(addresses->begin(), addresses->end(),
                              [&](const InterfaceAddress& address) { return address.address == ipv4Loopback; });
    ASSERT_NE(found, addresses->end());
    EXPECT_EQ(found->interfaceName, "lo");
    EXPECT_EQ(found->kind, InterfaceKind::loopback);
    EXPECT_EQ(found->prefixLength, 8u);  // 127.0.0.0/8
}

TEST(NetworkInterfaces, OneLinkIsReadByItsIndexAsTheListShowsIt) {
    auto links = readNetworkLinks();
    ASSERT_TRUE(links);
    for (const auto& listed : *links) {
        auto link = readNetworkLink(listed.index);
        ASSERT_TRUE(link) << listed.name;
        EXPECT_EQ(link->name, listed.name);
        EXPECT_EQ(link->up, listed.up) << listed.name;
        EXPECT_EQ(link->kind, listed.kind) << listed.name;
    }
    EXPECT_FALSE(readNetworkLink(0));
    EXPECT_FALSE(readNetworkLink(0x7fffffff));
}

TEST(NetworkInterfaces, LoopbackDestinationsLeaveByTheLoopbackLink) {
    Bytes ipv6Loopback(16, 0);
    ipv6Loopback[15] = 1;
    for (const Bytes& destination : {Bytes{127, 0, 0, 1}, Bytes{127, 9, 8, 7}, ipv6Loopback}) {
        EXPECT_TRUE(hasRoute(destination));
        auto link = outgoingLink(destination);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->kind, InterfaceKind::loopback);
    }
    EXPECT_FALSE(outgoingLink(Bytes{1, 2, 3}));
    EXPECT_FALSE(hasRoute(Bytes{1, 2, 3}));
}

TEST(NetworkInterfaces, ThePathListsNoLoopbackInterface) {
    auto path = currentNetworkPath();
    ASSERT_TRUE(path);
    for (const auto& interface : path->interfaces) EXPECT_NE(interface.kind, InterfaceKind::loopback);
}

}  // namespace
}  // namespace vantely::net
