/*
 * Checks the parser that turns an address literal into raw bytes and the rule that judges whether
 * those bytes may serve as a candidate. A table of addresses goes through usable(), which parses
 * and then judges, once with loopback refused and once with it allowed. Malformed literals go
 * straight to the parser.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {
namespace {

bool usable(std::string_view text, bool allowLoopback) {
    auto bytes = numericAddressBytes(text);
    EXPECT_TRUE(bytes) << text;
    // A literal that does not parse counts as unusable, so the empty result is never dereferenced.
    return bytes && isUsableCandidateAddress(*bytes, allowLoopback);
}

TEST(AddressRules, LiteralsParseToTheirBytesAndNothingElseParses) {
    EXPECT_EQ(numericAddressBytes("192.0.2.7"), (Bytes{192, 0, 2, 7}));
    // The IPv4-mapped form keeps its 16 bytes instead of shrinking to 4, so the rule can tell it
    // from plain IPv4.
    EXPECT_EQ(numericAddressBytes("::ffff:192.0.2.7")->size(), 16u);
    EXPECT_EQ(numericAddressBytes("2001:db8::1")->size(), 16u);
    for (std::string_view bad : std::initializer_list<std::string_view>{"", "example.org", "192.0.2", "192.0.2.256", "01.2.3.4", "fe80::1%eth0", "[::1]",
                                 "::1/128", " 10.0.0.1", std::string_view("10.0.0.1\0", 9),
                                 "1111:2222:3333:4444:5555:6666:7777:8888:9999"})
        EXPECT_FALSE(numericAddressBytes(bad)) << bad;
}

TEST(AddressRules, UsableCandidateAddresses) {
    struct Case {
        const char* address;
        bool withoutLoopback;
        bool withLoopback;
    } cases[] = {
        {"10.0.0.1", true, true},         {"100.64.0.1", true, true},       {"203.0.113.9", true, true},
        {"0.1.2.3", false, false},        {"224.0.0.1", false, false},      {"255.255.255.255", false, false},
        {"169.254.1.1", false, false},    {"127.0.0.1", false, true},       {"fd00::1", true, true},
        {"2001:db8::1", true, true},      {"::", false, false},             {"ff02::1", false, false},
        {"fe80::1", false, false},        {"febf::1", false, false},        {"::ffff:192.0.2.1", false, false},
        {"::192.0.2.1", false, false},    {"fec0::1", true, true},          {"::1", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable(c.address, false), c.withoutLoopback) << c.address;
        EXPECT_EQ(usable(c.address, true), c.withLoopback) << c.address;
    }
    // Three bytes are neither an IPv4 nor an IPv6 address.
    EXPECT_FALSE(isUsableCandidateAddress(Bytes{10, 0, 0}, true));
}

}  // namespace
}  // namespace vantely
