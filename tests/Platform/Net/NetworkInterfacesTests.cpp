/*
 * Compares what the link, address, route and path readers report with network state that is known
 * beforehand. The first tests read the machine as it stands and rely on its loopback link alone;
 * the later ones build links, addresses and routes with the ip tool inside a scratch network.
 * Those set everything up first, then look links up by name to learn the indexes the kernel
 * assigned, and only then read and compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Net/IPv6AddressFlags.hpp"
#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Net/RouteLookup.hpp"
#include "tests/support/ScratchNetwork.hpp"

// After the headers above, which bring in net/if.h: the kernel headers must come second.
#include <arpa/inet.h>
#include <linux/if_addr.h>

namespace vantely::net {
namespace {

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
    // Kernel link indexes start at 1, so 0 names no link; 0x7fffffff is the largest 32-bit signed
    // value, far above the indexes handed out in ordinary use.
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
    // Three bytes are neither an IPv4 address (4) nor an IPv6 one (16), so both lookups must turn
    // them down.
    EXPECT_FALSE(outgoingLink(Bytes{1, 2, 3}));
    EXPECT_FALSE(hasRoute(Bytes{1, 2, 3}));
}

// The list of links does contain lo, as the first test shows, so leaving it out is the path's own
// doing.
TEST(NetworkInterfaces, ThePathListsNoLoopbackInterface) {
    auto path = currentNetworkPath();
    ASSERT_TRUE(path);
    for (const auto& interface : path->interfaces) EXPECT_NE(interface.kind, InterfaceKind::loopback);
}

// Returns a copy, so the result outlives the list it was found in. A failed read and an unknown
// name both give nullopt.
std::optional<NetworkLink> linkNamed(const std::string& name) {
    auto links = readNetworkLinks();
    if (!links) return std::nullopt;
    for (auto& link : *links)
        if (link.name == name) return link;
    return std::nullopt;
}

Bytes addressBytes(const char* text) {
    Bytes bytes(16);
    if (inet_pton(AF_INET, text, bytes.data()) == 1) bytes.resize(4);
    else EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

TEST(NetworkInterfaces, ABridgeListsItsPortsAndSoftwareLinksTheirKinds) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    // A failed ASSERT inside the lambda returns from the lambda alone, not from the test body
    // around it.
    testing::inScratchNetwork([] {
        ASSERT_TRUE(testing::ip({"link", "add", "br7", "type", "bridge"}));
        // Of this veth pair only p7 joins the bridge; q7 stays outside it and serves below as the
        // link without ports.
        ASSERT_TRUE(testing::ip({"link", "add", "p7", "type", "veth", "peer", "name", "q7"}));
        ASSERT_TRUE(testing::ip({"link", "set", "p7", "master", "br7"}));
        ASSERT_TRUE(testing::ip({"tuntap", "add", "dev", "t7", "mode", "tun"}));

        auto bridge = linkNamed("br7");
        ASSERT_TRUE(bridge);
        EXPECT_EQ(bridge->facts.linkKind, "bridge");
        ASSERT_EQ(bridge->facts.bridgePorts.size(), 1u);
        EXPECT_EQ(bridge->facts.bridgePorts[0].name, "p7");
        EXPECT_EQ(bridge->facts.bridgePorts[0].linkKind, "veth");
        EXPECT_FALSE(bridge->facts.bridgePorts[0].hardware);
        // Reading one link by index must gather the same facts as reading the full list, the
        // bridge's ports included.
        auto alone = readNetworkLink(bridge->index);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->facts, bridge->facts);

        EXPECT_EQ(linkNamed("t7")->kind, InterfaceKind::tunnel);
        EXPECT_TRUE(linkNamed("q7")->facts.bridgePorts.empty());
    });
}

TEST(NetworkInterfaces, ThePathNamesTheDefaultGatewaysOfBothFamiliesWithTheirLinks) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        // Makes the pairs a7/xa7 and b7/xb7. Both ends are raised because a veth end has carrier
        // only while its peer is up too.
        for (const char* end : {"a7", "b7"}) {
            ASSERT_TRUE(testing::ip({"link", "add", end, "type", "veth", "peer", "name", std::string("x") + end}));
            ASSERT_TRUE(testing::ip({"link", "set", end, "up"}));
            ASSERT_TRUE(testing::ip({"link", "set", std::string("x") + end, "up"}));
        }
        ASSERT_TRUE(testing::ip({"addr", "add", "10.9.0.2/24", "dev", "a7"}));
        ASSERT_TRUE(testing::ip({"addr", "add", "10.9.1.2/24", "dev", "b7"}));
        ASSERT_TRUE(testing::ip({"route", "add", "default", "via", "10.9.0.1", "dev", "a7", "metric", "100"}));
        // One route with two next hops on the same link: it must yield two gateways, not one.
        ASSERT_TRUE(testing::ip({"route", "add", "default", "metric", "50", "nexthop", "via", "10.9.1.1", "dev", "b7",
                                 "nexthop", "via", "10.9.1.9", "dev", "b7"}));
        ASSERT_TRUE(testing::ip({"-6", "route", "add", "default", "via", "fe80::1", "dev", "b7", "metric", "1024"}));
        unsigned a = linkNamed("a7")->index, b = linkNamed("b7")->index;

        auto path = currentNetworkPath();
        ASSERT_TRUE(path);
        EXPECT_TRUE(path->satisfied);
        // The order matters, as whole vectors are compared: the two hops of the metric 50 route as
        // they were given, then the metric 100 route, though it was added first, then the IPv6
        // route with metric 1024.
        std::vector<DefaultGateway> expected{{addressBytes("10.9.1.1"), b},
                                            {addressBytes("10.9.1.9"), b},
                                            {addressBytes("10.9.0.1"), a},
                                            {addressBytes("fe80::1"), b}};
        EXPECT_EQ(path->gateways, expected);
        ASSERT_GE(path->interfaces.size(), 2u);
        EXPECT_EQ(path->interfaces[0].index, b);  // the multipath route's metric, 50, ranks first
        EXPECT_EQ(path->interfaces[0].name, "b7");

        // A link-local router is on the link its scope names.
        for (unsigned scope : {a, b}) {
            // The default route through fe80::1 was set on b7 alone, yet with a7 as scope the
            // answer must be a7: the scope decides, not that route.
            auto scoped = outgoingLink(addressBytes("fe80::1"), scope);
            ASSERT_TRUE(scoped);
            EXPECT_EQ(scoped->index, scope);
        }
    });
}

TEST(NetworkInterfaces, IPv6AddressFlagsComeAsTheKernelSetsThem) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        // Without carrier (its peer is down) duplicate address detection
        // never ends, so the first address stays tentative.
        ASSERT_TRUE(testing::ip({"link", "add", "v7", "type", "veth", "peer", "name", "w7"}));
        ASSERT_TRUE(testing::ip({"link", "set", "v7", "up"}));
        ASSERT_TRUE(testing::ip({"addr", "add", "2a00::1/64", "dev", "v7"}));
        // With nodad the address skips duplicate detection and so is not tentative; a preferred
        // lifetime of 0 makes it deprecated at once.
        ASSERT_TRUE(testing::ip({"addr", "add", "2a00::2/64", "dev", "v7", "nodad", "preferred_lft", "0"}));
        ASSERT_TRUE(testing::ip({"addr", "add", "2a00::3/64", "dev", "v7", "nodad", "noprefixroute"}));
        // An IPv4 address on the same link, which the IPv6 reading must leave out; the size check
        // near the end would catch its 4 bytes.
        ASSERT_TRUE(testing::ip({"addr", "add", "10.9.0.2/24", "dev", "v7"}));

        auto addresses = readIPv6AddressFlags(linkNamed("v7")->index);
        ASSERT_TRUE(addresses);
        auto flagsOf = [&](const char* text) -> std::optional<std::uint32_t> {
            for (const auto& entry : *addresses)
                if (entry.address == addressBytes(text)) return entry.flags;
            return std::nullopt;
        };
        // Makes sure each address was found before the lines below dereference its flags.
        ASSERT_TRUE(flagsOf("2a00::1") && flagsOf("2a00::2") && flagsOf("2a00::3"));
        EXPECT_TRUE(*flagsOf("2a00::1") & IFA_F_TENTATIVE);
        EXPECT_TRUE(*flagsOf("2a00::2") & IFA_F_DEPRECATED);
        EXPECT_EQ(*flagsOf("2a00::3") & (IFA_F_TENTATIVE | IFA_F_DEPRECATED), 0u);
        EXPECT_TRUE(*flagsOf("2a00::3") & IFA_F_PERMANENT);
        // The flag is 0x200, so it would be lost if the flags were cut to one byte (0x200 & 0xff
        // is 0).
        EXPECT_TRUE(*flagsOf("2a00::3") & IFA_F_NOPREFIXROUTE);  // a bit above the first eight
        for (const auto& entry : *addresses) EXPECT_EQ(entry.address.size(), 16u);
        // An index without a link gives an empty list, not a failed read, unlike readNetworkLink,
        // which yields nothing for the same index.
        EXPECT_TRUE(readIPv6AddressFlags(0x7fffffff)->empty());
    });
}

}  // namespace
}  // namespace vantely::net
