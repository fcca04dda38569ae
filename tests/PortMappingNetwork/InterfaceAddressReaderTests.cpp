// The interface and IPv6 flag readers on real addresses of a namespace of the
// test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/PortMappingCore/AddressTesting.hpp"
#include "PortMappingNetwork/InterfaceAddressReader.hpp"
#include "PortMappingNetwork/IPv6AddressReader.hpp"
#include "tests/support/ScratchNetwork.hpp"

namespace vantely {
namespace {

using testing::ip;

using testing::parsedAddress;
AddressPrefix onLink(const char* text, int length) { return *AddressPrefix::withLength(parsedAddress(text), length); }

bool lists(const std::vector<InterfaceAddress>& entries, const InterfaceAddress& wanted) {
    return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

TEST(InterfaceAddressReader, ListsEveryAddressWithItsOnLinkPrefix) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ASSERT_TRUE(ip({"link", "add", "e7", "type", "veth", "peer", "name", "f7"}));
        ASSERT_TRUE(ip({"link", "set", "e7", "up"}));
        ASSERT_TRUE(ip({"addr", "add", "192.168.1.20/24", "dev", "e7"}));
        ASSERT_TRUE(ip({"addr", "add", "10.20.0.5/16", "dev", "e7"}));
        ASSERT_TRUE(ip({"addr", "add", "fe80::1/64", "dev", "e7", "nodad"}));
        // f7 stays down; its address is listed all the same, as is one
        // address that both links hold.
        ASSERT_TRUE(ip({"addr", "add", "10.20.0.5/24", "dev", "f7"}));

        auto all = InterfaceAddressReader::addresses();
        EXPECT_TRUE(lists(all, {"lo", parsedAddress("127.0.0.1"), onLink("127.0.0.0", 8)}));
        EXPECT_TRUE(lists(all, {"lo", parsedAddress("::1"), onLink("::1", 128)}));
        EXPECT_TRUE(lists(all, {"e7", parsedAddress("192.168.1.20"), onLink("192.168.1.0", 24)}));
        EXPECT_TRUE(lists(all, {"e7", parsedAddress("fe80::1"), onLink("fe80::", 64)}));  // no scope inside
        EXPECT_TRUE(lists(all, {"f7", parsedAddress("10.20.0.5"), onLink("10.20.0.0", 24)}));

        auto e7 = InterfaceAddressReader::addresses("e7");
        EXPECT_TRUE(std::all_of(e7.begin(), e7.end(), [](const auto& entry) { return entry.interfaceName == "e7"; }));
        EXPECT_TRUE(lists(e7, {"e7", parsedAddress("10.20.0.5"), onLink("10.20.0.0", 16)}));

        NetworkInterface link{"e7", 0, InterfaceKind::wiredEthernet};
        // The entry holding the address, not the link's first one; only the named link counts.
        EXPECT_EQ(InterfaceAddressReader::prefix(parsedAddress("10.20.0.5"), link), onLink("10.20.0.0", 16));
        EXPECT_EQ(InterfaceAddressReader::prefix(parsedAddress("10.20.0.5"), {"f7", 0, InterfaceKind::wiredEthernet}),
                  onLink("10.20.0.0", 24));
        EXPECT_FALSE(InterfaceAddressReader::prefix(parsedAddress("192.168.1.21"), link));
        EXPECT_FALSE(InterfaceAddressReader::prefix(parsedAddress("192.168.1.20"), {"E7", 0, InterfaceKind::other}));
    });
}

TEST(StableIPv6Address, TentativeAndDeprecatedAddressesAreNeverChosen) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        // Without carrier (its peer is down) duplicate address detection
        // never ends: an address added without nodad stays tentative.
        ASSERT_TRUE(ip({"link", "add", "e7", "type", "veth", "peer", "name", "f7"}));
        ASSERT_TRUE(ip({"link", "set", "e7", "up"}));
        ASSERT_TRUE(ip({"addr", "add", "2a00::1/64", "dev", "e7"}));
        ASSERT_TRUE(ip({"addr", "add", "2a00::2/64", "dev", "e7", "nodad", "preferred_lft", "0"}));
        ASSERT_TRUE(ip({"addr", "add", "fd00::3/64", "dev", "e7", "nodad"}));
        EXPECT_FALSE(StableIPv6Address::current("e7"));

        auto read = IPv6AddressReader::addresses("e7");
        auto flagsOf = [&](const char* text) {
            for (const auto& entry : read)
                if (entry.address == parsedAddress(text)) return entry.flags;
            ADD_FAILURE() << text << " not read";
            return IPv6AddressFlags{};
        };
        EXPECT_TRUE(flagsOf("2a00::1").contains(IPv6AddressFlags::tentative));
        EXPECT_TRUE(flagsOf("2a00::2").contains(IPv6AddressFlags::deprecated));
        EXPECT_EQ(flagsOf("fd00::3"), IPv6AddressFlags{});

        ASSERT_TRUE(ip({"addr", "add", "2a00::9/64", "dev", "e7", "nodad"}));
        ASSERT_TRUE(ip({"addr", "add", "2a00::8/64", "dev", "e7", "nodad", "valid_lft", "600", "preferred_lft", "300"}));
        // The lower address first; a lifetime makes an address dynamic, which
        // does not make it less stable.
        EXPECT_EQ(StableIPv6Address::current("e7"), parsedAddress("2a00::8"));
        EXPECT_TRUE(flagsOf("2a00::1").contains(IPv6AddressFlags::tentative));
        read = IPv6AddressReader::addresses("e7");
        EXPECT_EQ(flagsOf("2a00::8"), IPv6AddressFlags::dynamic);
    });
}

}  // namespace
}  // namespace vantely
