/*
 * Covers the path from the kernel's address flags to the choice of a stable IPv6 address. The
 * first tests take the flag set by itself: which bits rule out stability, how the set operations
 * treat bits, and how kernel flags become this set. The later ones pass addresses with such flags
 * to the selection and check which remain and in what order, then ask for links that cannot be
 * found.
 */
#include <gtest/gtest.h>
#include <linux/if_addr.h>

#include <vector>

#include "tests/PortMappingCore/AddressTesting.hpp"
#include "PortMappingNetwork/IPv6AddressReader.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;

// One disqualifying bit is enough: 0x0440 is stable, while 0x00C0 shares its 0x0040 bit and fails
// through 0x0080.
TEST(IPv6AddressFlags, StableMeansNoneOfTheTransientOrSpecialFlags) {
    struct Case {
        std::int32_t raw;
        bool stable;
    } cases[] = {
        {0x0000, true},  {0x0440, true},  {0x0020, true},  {0x0800, true},  {0x0100, true},
        {0x00C0, false}, {0x0010, false}, {0x0002, false}, {0x0004, false}, {0x0001, false},
        {0x0008, false}, {0x0200, false}, {0x1000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IPv6AddressFlags{c.raw}.isStable(), c.stable) << std::hex << c.raw;
}

TEST(IPv6AddressFlags, SetOperationsWorkOnTheBitsAndKeepUnnamedOnes) {
    // Autoconf is 0x0040 and secured 0x0400, so with the raw 0x0800 the set is 0x0C40. Removing
    // secured leaves 0x0840 and toggling autoconf leaves 0x0C00; the raw bit has to survive both.
    auto flags = IPv6AddressFlags::autoconf | IPv6AddressFlags::secured | IPv6AddressFlags{0x0800};
    EXPECT_EQ(flags.rawValue, 0x0C40);
    EXPECT_TRUE(flags.contains(IPv6AddressFlags::secured));
    // Asks for both bits at once, so the missing temporary bit makes the answer false although
    // secured is there.
    EXPECT_FALSE(flags.contains(IPv6AddressFlags::secured | IPv6AddressFlags::temporary));
    EXPECT_EQ((flags - IPv6AddressFlags::secured).rawValue, 0x0840);
    EXPECT_EQ((flags ^ IPv6AddressFlags::autoconf).rawValue, 0x0C00);
    EXPECT_EQ((flags & IPv6AddressFlags::autoconf), IPv6AddressFlags::autoconf);
    EXPECT_TRUE(IPv6AddressFlags::autoconf.isSubset(flags));
    EXPECT_TRUE(flags.isDisjoint(IPv6AddressFlags::deprecated));
    EXPECT_TRUE(IPv6AddressFlags{}.isEmpty());
}

// Dynamic has no kernel bit of its own in these rows: it follows from IFA_F_PERMANENT being
// absent, which is why a kernel value of 0 gives dynamic. Rows that set the permanent bit
// therefore show the other flag alone.
TEST(IPv6AddressFlags, TheKernelsFlagsAreTranslated) {
    struct Case {
        std::uint32_t kernel;
        IPv6AddressFlags flags;
    } cases[] = {
        {IFA_F_PERMANENT, {}},
        {0, IPv6AddressFlags::dynamic},
        {IFA_F_PERMANENT | IFA_F_TENTATIVE, IPv6AddressFlags::tentative},
        {IFA_F_PERMANENT | IFA_F_DADFAILED, IPv6AddressFlags::duplicated},
        {IFA_F_PERMANENT | IFA_F_DEPRECATED, IPv6AddressFlags::deprecated},
        {IFA_F_TEMPORARY, IPv6AddressFlags::temporary | IPv6AddressFlags::dynamic},
        {IFA_F_PERMANENT | IFA_F_OPTIMISTIC, IPv6AddressFlags::optimistic},
        {IFA_F_STABLE_PRIVACY, IPv6AddressFlags::secured | IPv6AddressFlags::dynamic},
        // Bits without a counterpart are dropped.
        {IFA_F_PERMANENT | IFA_F_NODAD | IFA_F_NOPREFIXROUTE | IFA_F_MANAGETEMPADDR, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IPv6AddressReader::translatedFlags(c.kernel), c.flags) << std::hex << c.kernel;
}

TEST(StableIPv6Address, OnlyStableGlobalAddressesQualifySecuredFirstThenByAddress) {
    const auto secured = IPv6AddressFlags::secured;
    EXPECT_EQ(StableIPv6Address::candidates({{parsedAddress("2a00::1"), {}}, {parsedAddress("2a00::2"), secured}}),
              (std::vector{parsedAddress("2a00::2"), parsedAddress("2a00::1")}));
    // With equal flags the input order does not matter: 2a00::2 is given first and comes out
    // second.
    EXPECT_EQ(StableIPv6Address::candidates({{parsedAddress("2a00::2"), {}}, {parsedAddress("2a00::1"), {}}}),
              (std::vector{parsedAddress("2a00::1"), parsedAddress("2a00::2")}));
    // Each entry fails for one reason: a temporary flag, a unique local address, a link-local
    // address, the documentation prefix, and a deprecated flag.
    EXPECT_EQ(StableIPv6Address::candidates({{parsedAddress("2a00::1"), IPv6AddressFlags::temporary},
                                             {parsedAddress("fd00::1"), {}},
                                             {parsedAddress("fe80::1"), {}},
                                             {parsedAddress("2001:db8::1"), {}},
                                             {parsedAddress("2a00::3"), IPv6AddressFlags::deprecated}}),
              std::vector<InternetAddress>{});
    // The same address twice stays twice.
    EXPECT_EQ(StableIPv6Address::candidates({{parsedAddress("2a00::1"), {}}, {parsedAddress("2a00::1"), {}}}),
              (std::vector{parsedAddress("2a00::1"), parsedAddress("2a00::1")}));
    EXPECT_TRUE(StableIPv6Address::candidates({}).empty());
}

TEST(StableIPv6Address, UnknownOrOverlongNamesGiveNothing) {
    // This name has 16 characters, one more than a Linux interface name can hold beside its
    // terminating null; the next one fits but names no link.
    EXPECT_TRUE(IPv6AddressReader::addresses("sixteen-bytes-xx").empty());
    EXPECT_TRUE(IPv6AddressReader::addresses("no-such-link").empty());
    EXPECT_FALSE(StableIPv6Address::current("no-such-link"));
}

}  // namespace
}  // namespace vantely
