/*
 * Checks how addresses are sorted, from raw blocks up to a conclusion about the network. The first
 * tests place IPv4 addresses in special ranges and IPv6 addresses in classes; the later ones turn
 * a router's external address text into a report and read from it what kind of translation lies
 * upstream. Most tests are tables whose rows sit at the edges of blocks, and failures print the
 * address concerned.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "PortMappingCore/IPv4SpecialRange.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"

#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;

// One row of the IPv4 table; nullopt means that no special block holds the address.
struct RangeCase {
    const char* address;
    std::optional<IPv4SpecialRange> range;
};

TEST(IPv4SpecialRange, FindsTheFirstBlockHoldingTheAddress) {
    using enum IPv4SpecialRange;
    const RangeCase cases[] = {
        {"0.0.0.0", thisNetwork},           {"0.255.255.255", thisNetwork},   {"10.1.2.3", privateUse},
        {"100.63.255.255", std::nullopt},   {"100.64.0.0", sharedAddressSpace},
        {"100.127.255.255", sharedAddressSpace}, {"100.128.0.0", std::nullopt}, {"127.0.0.1", loopback},
        {"169.254.1.1", linkLocal},         {"172.15.0.1", std::nullopt},     {"172.16.0.0", privateUse},
        {"172.31.255.255", privateUse},     {"172.32.0.1", std::nullopt},     {"192.0.0.0", serviceContinuity},
        {"192.0.0.7", serviceContinuity},   {"192.0.0.8", protocolAssignments},
        {"192.0.0.170", protocolAssignments}, {"192.0.2.1", documentation},  {"192.31.196.1", as112},
        {"192.52.193.1", amt},              {"192.88.99.1", relayAnycast},    {"192.168.255.255", privateUse},
        {"192.175.48.1", as112},            {"198.17.255.255", std::nullopt}, {"198.18.0.0", benchmarking},
        {"198.19.255.255", benchmarking},   {"198.51.100.1", documentation},  {"203.0.113.9", documentation},
        {"223.255.255.255", std::nullopt},  {"224.0.0.1", multicast},         {"239.255.255.255", multicast},
        {"240.0.0.0", reserved},            {"255.255.255.255", reserved},    {"8.8.8.8", std::nullopt},
    };
    // The result of ipv4() is dereferenced without a check, so the table may hold IPv4 addresses
    // only.
    for (const auto& c : cases) EXPECT_EQ(ipv4SpecialRange(*parsedAddress(c.address).ipv4()), c.range) << c.address;
}

TEST(IPv4SpecialRange, ListsItsFourteenCasesInOrder) {
    auto cases = allCases<IPv4SpecialRange>();
    // ASSERT leaves the test on a mismatch, which keeps the indexing below within bounds.
    ASSERT_EQ(cases.size(), 14u);
    EXPECT_EQ(cases.front(), IPv4SpecialRange::thisNetwork);
    EXPECT_EQ(cases.back(), IPv4SpecialRange::reserved);
    EXPECT_EQ(caseName(cases[8]), "as112");
}

TEST(IPv6AddressClass, ClassifiesByTheFirstMatchingBlock) {
    using enum IPv6AddressClass;
    const std::pair<const char*, IPv6AddressClass> cases[] = {
        {"::", unspecified},          {"::1", loopback},              {"0.0.0.0", ipv4Mapped},
        {"10.0.0.1", ipv4Mapped},     {"::2", other},                 {"64:ff9b::c000:201", translation},
        {"64:ff9b::1:0:0", other},    {"64:ff9b:1:ffff::1", translation}, {"64:ff9b:2::1", other},
        {"fe80::1", linkLocal},       {"febf::1", linkLocal},         {"fec0::1", other},
        {"fc00::1", uniqueLocal},     {"fd00::1", uniqueLocal},       {"ff02::1", multicast},
        {"2001:db8::1", documentation}, {"3fff:fff::1", documentation}, {"3fff:1000::1", global},
        {"2001:0:1::1", teredo},      {"2001:100::1", protocolAssignments}, {"2001:1ff::1", protocolAssignments},
        {"2001:200::1", global},      {"2002::1", sixToFour},         {"5f00::1", segmentRouting},
        {"2a00::1", global},          {"3fff:ffff::1", global},       {"4000::1", other},
        {"1fff::1", other},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ipv6AddressClass(parsedAddress(text)), expected) << text;
}

TEST(ExternalAddressReport, SortsTextWithoutTrimming) {
    using Report = ExternalAddressReport;
    EXPECT_EQ(Report::fromText(""), Report{Report::Empty{}});
    // A lone space is malformed and not empty, because nothing is trimmed before the text is
    // judged.
    EXPECT_EQ(Report::fromText(" "), Report{Report::Malformed{}});
    EXPECT_EQ(Report::fromText(" 203.0.113.9"), Report{Report::Malformed{}});
    EXPECT_EQ(Report::fromText("203.0.113.9"), Report{Report::Address{InternetAddress(203, 0, 113, 9)}});
    // An IPv4-mapped address gives the same report as its dotted form.
    EXPECT_EQ(Report::fromText("::ffff:203.0.113.9"), Report::fromText("203.0.113.9"));
    std::unordered_set<Report> reports{Report::fromText(""), Report::fromText("x"), Report::fromText("::"),
                                       Report::fromText("0.0.0.0"), Report::fromText("::ffff:0.0.0.0")};
    EXPECT_EQ(reports.size(), 4u);
}

TEST(UpstreamTranslation, ReadsWhatTheReportReveals) {
    using enum UpstreamTranslation;
    const std::pair<const char*, std::optional<UpstreamTranslation>> cases[] = {
        {"", hiddenByRouter},         {"0.0.0.0", hiddenByRouter},    {"::", hiddenByRouter},
        {"10.1.2.3", privateWAN},     {"172.20.0.1", privateWAN},     {"192.168.1.1", privateWAN},
        {"100.64.1.1", carrierGradeNAT}, {"192.0.0.2", serviceContinuity}, {"169.254.1.1", reservedWAN},
        {"192.0.0.9", reservedWAN},   {"192.0.2.1", reservedWAN},     {"192.31.196.1", reservedWAN},
        {"192.52.193.1", reservedWAN}, {"192.88.99.1", reservedWAN},  {"198.18.0.1", reservedWAN},
        {"127.0.0.1", invalidReport}, {"0.1.2.3", invalidReport},     {"224.0.0.1", invalidReport},
        {"255.255.255.255", invalidReport}, {"fd00::1", reservedWAN}, {"fe80::1", reservedWAN},
        {"64:ff9b::1", reservedWAN},  {"2001:db8::1", reservedWAN},   {"2001::1", reservedWAN},
        {"2001:100::1", reservedWAN}, {"2002::1", reservedWAN},       {"5f00::1", reservedWAN},
        {"::1", invalidReport},       {"ff02::1", invalidReport},     {"4000::1", invalidReport},
        {"11.22.33.44", std::nullopt}, {"2a00::1", std::nullopt},     {" ", invalidReport},
        {"router", invalidReport},    {"10.0.0.1 ", invalidReport},   {"fe80::1%en0", invalidReport},
    };
    // The quotes around the text make an empty or blank row visible in the failure message.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(upstreamTranslation(ExternalAddressReport::fromText(text)), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace vantely
