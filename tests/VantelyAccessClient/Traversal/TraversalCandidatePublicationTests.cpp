/*
 * Covers the two steps that shape what is published. usableMappedEndpoints filters the mapped
 * endpoints, keeps their order and stops at four; publishedCandidates joins mapped, reflexive and
 * local endpoints into one list of at most sixteen. The group decides the rank first, and the
 * order inside a group comes second, so the result as a whole need not be sorted. The tests call
 * each function on its own with literal endpoints.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VantelyAccessClient/Traversal/TraversalCandidatePublication.hpp"

namespace vantely {
namespace {

TEST(TraversalCandidatePublication, MappedFirstThenReflexiveEachSortedThenLocalEachOnceUpToSixteen) {
    struct Case {
        const char* name;
        std::vector<TraversalEndpoint> mapped;
        std::vector<TraversalEndpoint> reflexive;
        std::vector<TraversalEndpoint> local;
        std::vector<TraversalEndpoint> expected;
    } cases[] = {
        {"nothing", {}, {}, {}, {}},
        {"by address text, then port",
         {{"198.51.100.9", 2}, {"198.51.100.10", 1}},
         {{"203.0.113.5", 9}, {"203.0.113.5", 3}},
         {},
         {{"198.51.100.10", 1}, {"198.51.100.9", 2}, {"203.0.113.5", 3}, {"203.0.113.5", 9}}},
        {"a reflexive endpoint that is mapped too sorts among the mapped",
         {{"203.0.113.9", 1}},
         {{"198.51.100.1", 1}, {"203.0.113.9", 1}},
         {},
         {{"203.0.113.9", 1}, {"198.51.100.1", 1}}},
        {"local candidates keep their own order after the rest",
         {},
         {{"203.0.113.1", 1}},
         {{"192.168.1.9", 1}, {"10.0.0.1", 1}, {"203.0.113.1", 1}},
         {{"203.0.113.1", 1}, {"192.168.1.9", 1}, {"10.0.0.1", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publishedCandidates(c.mapped, c.reflexive, c.local), c.expected);
    }
}

TEST(TraversalCandidatePublication, SixteenLearntEndpointsLeaveNoRoomForLocalOnes) {
    std::vector<TraversalEndpoint> reflexive;
    // The ports go in falling, 20 down to 1, so the result shows that sorting precedes the cut:
    // ports 1 to 16 remain. Cutting first would have kept 20 to 5.
    for (std::uint16_t port = 20; port > 0; --port) reflexive.push_back({"203.0.113.1", port});
    auto published = publishedCandidates({}, reflexive, {{"192.168.1.9", 1}});
    // An ASSERT, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(published.size(), 16u);
    EXPECT_EQ(published.front(), (TraversalEndpoint{"203.0.113.1", 1}));
    EXPECT_EQ(published.back(), (TraversalEndpoint{"203.0.113.1", 16}));
}

TEST(TraversalCandidatePublication, OnlyTheFirstFourUsableMappingsAreKept) {
    struct Case {
        const char* name;
        std::vector<TraversalEndpoint> endpoints;
        bool allowLoopback;
        std::vector<TraversalEndpoint> expected;
    } cases[] = {
        {"six usable: the first four",
         {{"198.51.100.1", 1}, {"198.51.100.2", 2}, {"2001:db8::3", 3}, {"198.51.100.4", 4}, {"198.51.100.5", 5},
          {"198.51.100.6", 6}},
         false,
         {{"198.51.100.1", 1}, {"198.51.100.2", 2}, {"2001:db8::3", 3}, {"198.51.100.4", 4}}},
        {"port 0, host names and unusable addresses are dropped before counting",
         {{"198.51.100.1", 0}, {"router.example", 1}, {"0.0.0.0", 1}, {"fe80::1", 1}, {"198.51.100.9", 9}},
         false,
         {{"198.51.100.9", 9}}},
        {"loopback only when allowed", {{"127.0.0.1", 1}, {"::1", 2}}, false, {}},
        {"loopback allowed", {{"127.0.0.1", 1}, {"::1", 2}}, true, {{"127.0.0.1", 1}, {"::1", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usableMappedEndpoints(c.endpoints, c.allowLoopback), c.expected);
    }
}

}  // namespace
}  // namespace vantely
