/*
 * Pins how address text becomes a 128-bit value and how prefixes are cut from such values. IPv4 is
 * held in the mapped form ::ffff:a.b.c.d, so family, equality and hash follow from the one value,
 * however it was written. The prefix tests rest on this: lengths and netmasks count within the
 * address's own family, not within the 128 stored bits. Malformed input gives an empty result,
 * which the checks read as false.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "PortMappingCore/AddressPrefix.hpp"
#include "PortMappingCore/InternetAddress.hpp"

#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;

// Nothing is trimmed or cut short to make a text fit: signs, spaces, brackets, zones, ports and
// leading zeros in a dotted quad are refused. So is a "::" beside eight written groups, as it must
// stand for at least one.
TEST(InternetAddress, RefusesMalformedText) {
    for (const char* text :
         {"", "192.168.001.1", "1.2.3", "1.2.3.4.", "256.1.1.1", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4.5", "+1.2.3.4",
          "1..2.3", "0x1.2.3.4", "1:2:3:4:5:6:7:8:9", "::1:2:3:4:5:6:7:8", ":1::", "1:::2", "1::2::3", "1:", ":",
          ":::", "12345::", "[::1]", "fe80::1%en0", "::/0", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:1.2.3.4",
          "::ffff:1.2.3.04", "::1.2.3", "1.2.3.4::", "::g", "1 ::", "::ffff:1.2.3.4:5", "\xc2\xb9::",
          // A dotted quad needs two groups: one left is not enough, before or after the "::" mark.
          "::1:2:3:4:5:6:7:1.2.3.4", "1::2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:6:7::1.2.3.4"}) {
        EXPECT_FALSE(InternetAddress::parse(text)) << text;
    }
    // The length of 8 takes in the NUL after the seven characters of 1.2.3.4. Passed as a plain C
    // string, the text would end before it and parse.
    EXPECT_FALSE(InternetAddress::parse(std::string_view("1.2.3.4\0", 8)));
}

struct TextCase {
    const char* text;
    const char* printed;
    AddressFamily family;
};

TEST(InternetAddress, ParsesAndPrintsCanonically) {
    const TextCase cases[] = {
        {"0.0.0.0", "0.0.0.0", AddressFamily::ipv4},
        {"255.255.255.255", "255.255.255.255", AddressFamily::ipv4},
        {"10.0.0.1", "10.0.0.1", AddressFamily::ipv4},
        {"::", "::", AddressFamily::ipv6},
        {"::1", "::1", AddressFamily::ipv6},
        {"1::", "1::", AddressFamily::ipv6},
        {"fe80::", "fe80::", AddressFamily::ipv6},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", AddressFamily::ipv6},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", AddressFamily::ipv6},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", AddressFamily::ipv6},
        {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304", AddressFamily::ipv6},
        {"::ffff:192.0.2.1", "192.0.2.1", AddressFamily::ipv4},
        {"::FFFF:c000:0201", "192.0.2.1", AddressFamily::ipv4},
        {"::192.0.2.1", "::c000:201", AddressFamily::ipv6},
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201", AddressFamily::ipv6},
        {"ABCD::EF", "abcd::ef", AddressFamily::ipv6},
        {"0:0:1:0:0:1:0:0", "::1:0:0:1:0:0", AddressFamily::ipv6},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3", AddressFamily::ipv6},
        {"1:0:2:0:3:0:4:0", "1:0:2:0:3:0:4:0", AddressFamily::ipv6},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", AddressFamily::ipv6},
        {"0001:00:0::", "1::", AddressFamily::ipv6},
        {"::ffff:0:0", "0.0.0.0", AddressFamily::ipv4},
        {"::fffe:0:0", "::fffe:0:0", AddressFamily::ipv6},
    };
    for (const auto& c : cases) {
        auto parsed = parsedAddress(c.text);
        EXPECT_EQ(parsed.description(), c.printed) << c.text;
        EXPECT_EQ(parsed.family(), c.family) << c.text;
        // A mapped address prints as a bare dotted quad, so reading that back must restore the
        // same 128 bits.
        EXPECT_EQ(InternetAddress::parse(parsed.description()), parsed) << c.text;
    }
}

TEST(InternetAddress, HoldsIPv4InMappedForm) {
    auto mapped = parsedAddress("::ffff:10.1.2.3");
    EXPECT_EQ(mapped, InternetAddress(10, 1, 2, 3));
    EXPECT_EQ(mapped, InternetAddress::fromIPv4(0x0a010203));
    EXPECT_EQ(mapped.ipv4(), 0x0a010203u);
    EXPECT_EQ(mapped.ipv4Bytes(), (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_EQ(mapped.ipv6Bytes(),
              (std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0x0a, 0x01, 0x02, 0x03}));
    EXPECT_EQ(mapped.bits(), UInt128{0xffff0a010203});
    EXPECT_EQ(std::hash<InternetAddress>{}(mapped), std::hash<InternetAddress>{}(InternetAddress(10, 1, 2, 3)));

    auto ipv6 = parsedAddress("2001:db8::1");
    EXPECT_FALSE(ipv6.ipv4());
    EXPECT_FALSE(ipv6.ipv4Bytes());
    EXPECT_EQ(ipv6.ipv6Bytes()[0], 0x20);
    EXPECT_EQ(ipv6.ipv6Bytes()[15], 0x01);
}

TEST(InternetAddress, TakesExactByteCounts) {
    EXPECT_EQ(InternetAddress::fromIPv4Bytes(Bytes{192, 168, 1, 1}), InternetAddress(192, 168, 1, 1));
    auto sixteen = parsedAddress("fe80::18c3:2aff:fe11:4b2").ipv6Bytes();
    EXPECT_EQ(InternetAddress::fromIPv6Bytes(sixteen), parsedAddress("fe80::18c3:2aff:fe11:4b2"));
    EXPECT_EQ(InternetAddress::fromIPv6Bytes(InternetAddress(10, 0, 0, 1).ipv6Bytes()), InternetAddress(10, 0, 0, 1));
    for (std::size_t count : {0, 3, 5, 16}) EXPECT_FALSE(InternetAddress::fromIPv4Bytes(Bytes(count, 1))) << count;
    for (std::size_t count : {0, 4, 15, 17}) EXPECT_FALSE(InternetAddress::fromIPv6Bytes(Bytes(count, 1))) << count;
}

TEST(InternetAddress, KnowsTheUnspecifiedAddresses) {
    EXPECT_TRUE(InternetAddress::anyIPv4.isUnspecified());
    EXPECT_TRUE(InternetAddress::anyIPv6.isUnspecified());
    EXPECT_EQ(InternetAddress::anyIPv4.description(), "0.0.0.0");
    EXPECT_EQ(InternetAddress::anyIPv6.description(), "::");
    EXPECT_NE(InternetAddress::anyIPv4, InternetAddress::anyIPv6);
    EXPECT_FALSE(parsedAddress("::ffff:0.0.0.1").isUnspecified());
    EXPECT_FALSE(parsedAddress("::1").isUnspecified());
}

TEST(InternetAddress, EqualTextsGiveOneHashedValue) {
    std::unordered_set<InternetAddress> set{parsedAddress("::ffff:10.0.0.1"), parsedAddress("10.0.0.1"),
                                            parsedAddress("::a00:1")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AddressPrefix, MasksTheNetworkAndChecksTheLength) {
    auto prefix = AddressPrefix::withLength(parsedAddress("10.1.2.3"), 8);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->network(), parsedAddress("10.0.0.0"));
    EXPECT_EQ(prefix->description(), "10.0.0.0/8");
    EXPECT_EQ(prefix->family(), AddressFamily::ipv4);
    EXPECT_EQ(AddressPrefix::withLength(parsedAddress("10.1.2.3"), 0)->description(), "0.0.0.0/0");
    EXPECT_EQ(AddressPrefix::withLength(parsedAddress("2001:db8::1"), 0)->description(), "::/0");
    EXPECT_EQ(AddressPrefix::withLength(parsedAddress("fe80::1:2"), 64)->description(), "fe80::/64");
    EXPECT_EQ(AddressPrefix::withLength(parsedAddress("fe80::1:2"), 128)->description(), "fe80::1:2/128");
    EXPECT_EQ(AddressPrefix::withLength(parsedAddress("10.1.2.3"), 32)->description(), "10.1.2.3/32");
    // The limit is that of the family, 32 or 128, although an IPv4 address is stored in 128 bits.
    EXPECT_FALSE(AddressPrefix::withLength(parsedAddress("10.1.2.3"), 33));
    EXPECT_FALSE(AddressPrefix::withLength(parsedAddress("::1"), 129));
    EXPECT_FALSE(AddressPrefix::withLength(parsedAddress("10.1.2.3"), -1));
    EXPECT_FALSE(AddressPrefix::withLength(parsedAddress("::1"), -1));
}

struct NetmaskCase {
    const char* address;
    const char* netmask;
    int length;  // -1: no prefix
};

// A netmask must be of the address's family and have its one bits in a single run from the top.
// 7fff:: starts with a zero bit and ffff::1 has a one after the zeros, so both fail. The mask ::
// means length 0 for fe80::1 but is refused for 192.168.1.20.
TEST(AddressPrefix, ReadsContiguousNetmasksOnly) {
    const NetmaskCase cases[] = {
        {"192.168.1.20", "255.255.255.0", 24}, {"192.168.1.20", "255.255.255.255", 32},
        {"192.168.1.20", "0.0.0.0", 0},        {"192.168.1.20", "255.255.0.0", 16},
        {"192.168.1.20", "255.0.255.0", -1},   {"192.168.1.20", "0.255.255.255", -1},
        {"192.168.1.20", "ffff:ffff::", -1},   {"192.168.1.20", "::", -1},
        {"fe80::1", "ffff:ffff:ffff:ffff::", 64}, {"fe80::1", "::", 0},
        {"fe80::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
        {"fe80::1", "ffff::1", -1},            {"fe80::1", "255.255.255.0", -1},
        {"fe80::1", "7fff::", -1},
    };
    for (const auto& c : cases) {
        auto prefix = AddressPrefix::withNetmask(parsedAddress(c.address), parsedAddress(c.netmask));
        if (c.length < 0) {
            EXPECT_FALSE(prefix) << c.address << " " << c.netmask;
            continue;
        }
        ASSERT_TRUE(prefix) << c.address << " " << c.netmask;
        EXPECT_EQ(prefix->length(), c.length) << c.netmask;
        // Comparing whole prefixes also checks that the host bits were cleared, not just that the
        // length is right.
        EXPECT_EQ(prefix, AddressPrefix::withLength(parsedAddress(c.address), c.length));
    }
}

TEST(AddressPrefix, ContainsOnlyItsOwnFamily) {
    auto ten = *AddressPrefix::withLength(parsedAddress("10.0.0.0"), 8);
    EXPECT_TRUE(ten.contains(parsedAddress("10.255.0.1")));
    EXPECT_FALSE(ten.contains(parsedAddress("11.0.0.1")));
    EXPECT_FALSE(ten.contains(parsedAddress("::a00:1")));
    auto allIPv6 = *AddressPrefix::withLength(InternetAddress::anyIPv6, 0);
    EXPECT_TRUE(allIPv6.contains(parsedAddress("2001:db8::1")));
    EXPECT_TRUE(allIPv6.contains(parsedAddress("::")));
    // By its stored bits, ::ffff:a00:1, the address would fall within ::/0; the family check keeps
    // it out.
    EXPECT_FALSE(allIPv6.contains(parsedAddress("10.0.0.1")));
    auto allIPv4 = *AddressPrefix::withLength(InternetAddress::anyIPv4, 0);
    EXPECT_TRUE(allIPv4.contains(parsedAddress("255.255.255.255")));
    EXPECT_TRUE(allIPv4.contains(parsedAddress("0.0.0.0")));
    EXPECT_FALSE(allIPv4.contains(parsedAddress("::1")));
}

TEST(AddressPrefix, HasABroadcastOnlyForIPv4UpToSlash30) {
    auto prefix = [](const char* text, int length) { return *AddressPrefix::withLength(parsedAddress(text), length); };
    EXPECT_EQ(prefix("192.168.1.0", 30).broadcast(), parsedAddress("192.168.1.3"));
    EXPECT_EQ(prefix("192.168.1.7", 24).broadcast(), parsedAddress("192.168.1.255"));
    EXPECT_EQ(prefix("0.0.0.0", 0).broadcast(), parsedAddress("255.255.255.255"));
    EXPECT_FALSE(prefix("192.168.1.0", 31).broadcast());
    EXPECT_FALSE(prefix("192.168.1.0", 32).broadcast());
    EXPECT_FALSE(prefix("fe80::", 64).broadcast());
    EXPECT_FALSE(prefix("::", 0).broadcast());
}

TEST(AddressPrefix, EqualPrefixesHashAlike) {
    auto a = *AddressPrefix::withLength(parsedAddress("10.1.2.3"), 8);
    auto b = *AddressPrefix::withNetmask(parsedAddress("10.9.9.9"), parsedAddress("255.0.0.0"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AddressPrefix>{}(a), std::hash<AddressPrefix>{}(b));
    EXPECT_NE(a, *AddressPrefix::withLength(parsedAddress("10.1.2.3"), 9));
}

}  // namespace
}  // namespace vantely
