/*
 * Checks how explicit candidates and mapped TCP ports become the list of direct candidates that is
 * published. The constructor normalises both inputs, limit() filters, merges and orders candidates
 * under a total and a per-address bound, and candidates() joins the stored facts with an optional
 * observed address. Results are compared as ordered lists, so a change in sorting fails here even
 * when the same entries come out.
 */
#include <gtest/gtest.h>

#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"

namespace vantely {
namespace {

using Candidates = std::vector<DirectRouteCandidate>;

// Globally routable addresses: the documentation ranges would not pass.
const std::string lowIPv4 = "1.1.1.1", highIPv4 = "9.9.9.9", publicIPv6 = "2606:4700::1111";

TEST(DirectRoutePublication, MappedPortsAreEligibleDistinctAscendingAndAtMostEight) {
    struct Case {
        const char* label;
        std::vector<std::uint16_t> given;
        std::vector<std::uint16_t> expected;
    };
    // 49152 is the lowest accepted port and 49151 is refused. The ten ports are given in
    // descending order, so keeping the first eight instead of the eight smallest would fail.
    const Case cases[] = {
        {"low ports dropped, duplicates merged", {80, 50000, 50000, 49152, 65535}, {49152, 50000, 65535}},
        {"ten ports keep the eight smallest",
         {49161, 49160, 49159, 49158, 49157, 49156, 49155, 49154, 49153, 49152},
         {49152, 49153, 49154, 49155, 49156, 49157, 49158, 49159}},
        {"nothing eligible", {1, 443, 49151}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DirectRoutePublication({}, c.given).mappedTCPPorts, c.expected);
    }
}

TEST(DirectRoutePublication, LimitKeepsOnlyPublicCandidatesOnEligiblePorts) {
    const char* refused[] = {"10.0.0.1",    "192.168.1.2", "172.16.0.1", "100.64.0.1", "127.0.0.1",  "169.254.1.1",
                             "192.0.2.1",   "198.51.100.1", "203.0.113.9", "224.0.0.1", "fe80::1",    "fd00::1",
                             "::1",         "2001:db8::1",  "ff02::1",     "not an address", "[2606:4700::1111]"};
    // The port is eligible, so each refusal has to come from the address. The last entry is a
    // public address that is refused for its brackets.
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(DirectRoutePublication::limit({{address, 50000}}, 8, 8).empty());
    }
    // The reverse of the loop above: public addresses, refused for their ports. 49151 is one below
    // the port accepted next.
    EXPECT_TRUE(DirectRoutePublication::limit({{lowIPv4, 49151}, {publicIPv6, 443}}, 8, 8).empty());
    EXPECT_EQ(DirectRoutePublication::limit({{lowIPv4, 49152}}, 8, 8), (Candidates{{lowIPv4, 49152}}));
}

TEST(DirectRoutePublication, LimitMergesSpellingsOfOneAddressPerPort) {
    const std::string shortForm = "2606:4700::1111", longForm = "2606:4700:0:0:0:0:0:1111";
    // The two texts first differ where the long form has a 0 and the short one a colon. The 0
    // sorts first, so the long form is kept.
    EXPECT_EQ(DirectRoutePublication::limit({{shortForm, 50000}, {longForm, 50000}}, 8, 8),
              (Candidates{{longForm, 50000}}))
        << "the text that sorts first stands for the address";
    EXPECT_EQ(DirectRoutePublication::limit({{shortForm, 50001}, {longForm, 50000}}, 8, 8),
              (Candidates{{longForm, 50000}, {shortForm, 50001}}));
}

TEST(DirectRoutePublication, LimitTakesAddressesRoundByRoundInterleavingFamilies) {
    const Candidates given = {{publicIPv6, 65535}, {highIPv4, 65535}, {lowIPv4, 65535},
                              {publicIPv6, 49152}, {highIPv4, 49152}, {lowIPv4, 49152}};
    struct Case {
        std::size_t total, perAddress;
        Candidates expected;
    };
    const Case cases[] = {
        {8, 8,
         {{lowIPv4, 49152}, {publicIPv6, 49152}, {highIPv4, 49152}, {lowIPv4, 65535}, {publicIPv6, 65535},
          {highIPv4, 65535}}},
        {4, 2, {{lowIPv4, 49152}, {publicIPv6, 49152}, {highIPv4, 49152}, {lowIPv4, 65535}}},
        {8, 1, {{lowIPv4, 49152}, {publicIPv6, 49152}, {highIPv4, 49152}}},
        {0, 8, {}},
        {8, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "total " << c.total << ", per address " << c.perAddress);
        EXPECT_EQ(DirectRoutePublication::limit(given, c.total, c.perAddress), c.expected);
    }
}

TEST(DirectRoutePublication, OrderOfTheFactsDoesNotChangeThePublication) {
    DirectRoutePublication first({{lowIPv4, 50000}, {publicIPv6, 50001}, {highIPv4, 50002}}, {50010, 50011});
    DirectRoutePublication second({{highIPv4, 50002}, {publicIPv6, 50001}, {lowIPv4, 50000}}, {50011, 50010, 50011});
    // The second list repeats 50011, so equality covers merged duplicates as well as order.
    EXPECT_EQ(first, second);
    EXPECT_NE(first, DirectRoutePublication({{lowIPv4, 50000}}, {50010, 50011}));
    EXPECT_EQ(DirectRoutePublication({{"10.0.0.1", 50000}}, {80}), DirectRoutePublication())
        << "nothing publishable is the empty publication";
}

TEST(DirectRoutePublication, HeartbeatCandidatesPutTheObservedAddressFirst) {
    // Stored limited: 1.1.1.1, then the IPv6 address, then 9.9.9.9.
    const DirectRoutePublication publication({{highIPv4, 50000}, {publicIPv6, 50001}, {lowIPv4, 50002}},
                                             {49152, 49153});
    struct Case {
        const char* label;
        std::optional<std::string> observed;
        Candidates expected;
    };
    const Case cases[] = {
        {"no observed address: the explicit IPv4 entries only", std::nullopt, {{lowIPv4, 50002}, {highIPv4, 50000}}},
        {"observed IPv4 explicit address: mapped ports on it, then the rest",
         lowIPv4,
         {{lowIPv4, 49152}, {lowIPv4, 49153}, {lowIPv4, 50002}, {highIPv4, 50000}}},
        {"observed IPv6 address: its explicit entry, no mapped ports",
         publicIPv6,
         {{publicIPv6, 50001}, {lowIPv4, 50002}, {highIPv4, 50000}}},
        {"observed private IPv4 address: mapped candidates made and dropped",
         "10.1.2.3",
         {{lowIPv4, 50002}, {highIPv4, 50000}}},
        {"observed IPv6 in another spelling still matches",
         "2606:4700:0::1111",
         {{publicIPv6, 50001}, {lowIPv4, 50002}, {highIPv4, 50000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(publication.candidates(c.observed), c.expected);
    }
}

TEST(DirectRoutePublication, HeartbeatCandidatesAreAtMostEight) {
    Candidates explicitCandidates;
    for (std::uint16_t port = 50000; port < 50008; ++port) explicitCandidates.push_back({highIPv4, port});
    const DirectRoutePublication publication(explicitCandidates, {49152, 49153, 49154, 49155});
    // Four mapped ports on the observed address leave room for four of the eight explicit entries,
    // so 50000 to 50003 stay and 50004 to 50007 are cut.
    auto published = publication.candidates(lowIPv4);
    ASSERT_EQ(published.size(), 8u);
    EXPECT_EQ(published.front(), (DirectRouteCandidate{lowIPv4, 49152}));
    EXPECT_EQ(published[3], (DirectRouteCandidate{lowIPv4, 49155}));
    EXPECT_EQ(published.back(), (DirectRouteCandidate{highIPv4, 50003}));
    EXPECT_TRUE(DirectRoutePublication().candidates(lowIPv4).empty());
}

}  // namespace
}  // namespace vantely
