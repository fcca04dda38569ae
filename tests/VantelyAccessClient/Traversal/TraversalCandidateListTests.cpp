/*
 * Pins down two functions that treat a candidate list differently: isAcceptableCandidateList
 * judges a list as it stands and changes nothing, while normalizedCandidates brings one into a
 * fixed order without duplicates and with at most sixteen entries. The first two tests run tables
 * of named cases, and a failure prints the case's name. The last test feeds one set of endpoints
 * in three arrangements and expects the same result from each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"

namespace vantely {
namespace {

using Candidates = std::vector<TraversalEndpoint>;

/// `count` distinct public endpoints, 198.51.100.1:40000 onwards.
Candidates distinct(std::size_t count) {
    Candidates list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({"198.51.100." + std::to_string(i + 1), static_cast<std::uint16_t>(40000 + i)});
    return list;
}

TEST(TraversalCandidateList, AcceptsOnlyListsWithinTheRules) {
    struct Case {
        const char* name;
        Candidates candidates;
        bool allowLoopback;
        bool acceptable;
    };
    // Apart from the empty list and the lists that mix entries, a refused row breaks one rule, so
    // its name tells which check failed. The repeated endpoint has another one between its two
    // copies, so comparing neighbours alone would miss it.
    const Case cases[] = {
        {"empty", {}, false, true},
        {"IPv4 and IPv6", {{"198.51.100.7", 40000}, {"2001:db8::2", 50000}}, false, true},
        {"16 entries", distinct(16), false, true},
        {"17 entries", distinct(17), false, false},
        {"one endpoint twice", {{"198.51.100.7", 40000}, {"198.51.100.8", 1}, {"198.51.100.7", 40000}}, false, false},
        {"same address, other ports", {{"198.51.100.7", 40000}, {"198.51.100.7", 40001}}, false, true},
        {"port 0", {{"198.51.100.7", 0}}, false, false},
        {"host name", {{"host.example", 40000}}, false, false},
        {"bracketed IPv6", {{"[2001:db8::2]", 40000}}, false, false},
        {"empty address", {{"", 40000}}, false, false},
        {"IPv4-mapped IPv6", {{"::ffff:198.51.100.7", 40000}}, false, false},
        {"unspecified IPv4", {{"0.0.0.0", 40000}}, false, false},
        {"unspecified IPv6", {{"::", 40000}}, false, false},
        {"link-local", {{"169.254.1.1", 40000}}, false, false},
        {"IPv6 link-local", {{"fe80::1", 40000}}, false, false},
        {"multicast", {{"224.0.0.1", 40000}}, false, false},
        {"loopback, not allowed", {{"::1", 40000}}, false, false},
        {"loopback, allowed", {{"::1", 40000}}, true, true},
        {"IPv4 loopback, allowed", {{"127.0.0.1", 40000}}, true, true},
        {"one bad entry among good ones", {{"198.51.100.7", 40000}, {"host.example", 1}}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAcceptableCandidateList(c.candidates, c.allowLoopback), c.acceptable) << c.name;
}

TEST(TraversalCandidateList, NormalizesToOneOrder) {
    struct Case {
        const char* name;
        Candidates input;
        Candidates expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one endpoint twice", {{"198.51.100.7", 40000}, {"198.51.100.7", 40000}}, {{"198.51.100.7", 40000}}},
        {"address text byte by byte", {{"10.0.0.9", 1}, {"10.0.0.10", 1}}, {{"10.0.0.10", 1}, {"10.0.0.9", 1}}},
        {"then by port", {{"10.0.0.1", 9}, {"10.0.0.1", 10}}, {{"10.0.0.1", 9}, {"10.0.0.1", 10}}},
        {"IPv6 after digits", {{"2001:db8::1", 1}, {"198.51.100.1", 2}}, {{"198.51.100.1", 2}, {"2001:db8::1", 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedCandidates(c.input), c.expected) << c.name;
}

TEST(TraversalCandidateList, KeepsTheSixteenSmallestWhateverTheInputOrder) {
    Candidates twenty = distinct(20);
    // In text order .1, .10 to .19, .2, .20, .3, .4, .5 come first; .6 to .9 are cut.
    Candidates expected;
    // The port follows from distinct(): address .10 was made at index 9 and so has port 40009.
    for (int last : {1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 2, 20, 3, 4, 5})
        expected.push_back({"198.51.100." + std::to_string(last), static_cast<std::uint16_t>(40000 + last - 1)});
    Candidates reversed(twenty.rbegin(), twenty.rend());
    Candidates doubled = twenty;
    // Forty entries, each endpoint twice. Duplicates must go before the cut to sixteen, or the
    // sorted first sixteen would hold just eight different endpoints.
    doubled.insert(doubled.end(), reversed.begin(), reversed.end());
    for (const auto& input : {twenty, reversed, doubled}) EXPECT_EQ(normalizedCandidates(input), expected);
}

}  // namespace
}  // namespace vantely
