/*
 * Checks how lists of STUN servers are put together. resolvedSTUNServers() merges the endpoints of
 * several servers, drops repeats, sorts by address text and keeps at most eight, while
 * suppliedSTUNServers() keeps the given order and cuts after eight.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSTUNServers.hpp"

namespace vantely {
namespace {

std::vector<TraversalEndpoint> serversAt(std::uint16_t port, std::initializer_list<int> lastBytes) {
    std::vector<TraversalEndpoint> servers;
    for (int last : lastBytes) servers.push_back({"198.51.100." + std::to_string(last), port});
    return servers;
}

TEST(TraversalSTUNServers, ARoundAsksAtMostEightOfTheResolvedServersInAddressOrder) {
    struct Case {
        const char* name;
        std::vector<TraversalEndpoint> configuredHost;
        std::vector<TraversalEndpoint> publicServer;
        std::vector<TraversalEndpoint> expected;
        /// Resolved endpoints of a third configured server.
        std::vector<TraversalEndpoint> third = {};
    } cases[] = {
        {"neither name resolves", {}, {}, {}},
        {"joined and sorted by address text",
         serversAt(3478, {30, 4}),
         serversAt(19302, {20}),
         {{"198.51.100.20", 19302}, {"198.51.100.30", 3478}, {"198.51.100.4", 3478}}},
        {"an endpoint both names give is asked once",
         serversAt(3478, {1, 2}),
         serversAt(3478, {2, 3}),
         serversAt(3478, {1, 2, 3})},
        {"nine addresses: the first eight of the sorted list",
         serversAt(3478, {19, 18, 17, 16, 15}),
         serversAt(19302, {14, 13, 12, 11}),
         {{"198.51.100.11", 19302}, {"198.51.100.12", 19302}, {"198.51.100.13", 19302}, {"198.51.100.14", 19302},
          {"198.51.100.15", 3478}, {"198.51.100.16", 3478}, {"198.51.100.17", 3478}, {"198.51.100.18", 3478}}},
        {"twelve with repeats: eight distinct ones",
         serversAt(3478, {1, 1, 2, 3, 4, 5}),
         serversAt(3478, {5, 6, 7, 8, 9, 9}),
         serversAt(3478, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"a third configured server joins the same order",
         serversAt(3478, {4}),
         serversAt(19302, {2}),
         {{"198.51.100.2", 19302}, {"198.51.100.3", 5349}, {"198.51.100.4", 3478}},
         serversAt(5349, {3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedSTUNServers({c.configuredHost, c.publicServer, c.third}), c.expected);
        // The same lists in reverse, as the result must not depend on which server is named first.
        EXPECT_EQ(resolvedSTUNServers({c.third, c.publicServer, c.configuredHost}), c.expected);
    }
}

TEST(TraversalSTUNServers, SuppliedServersKeepTheirOrderUpToEight) {
    // Descending input tells a kept order from a sorted one: 10 down to 3 remain, while 2 and 1
    // fall off the end.
    auto ten = serversAt(3478, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(suppliedSTUNServers(ten), serversAt(3478, {10, 9, 8, 7, 6, 5, 4, 3}));
    EXPECT_EQ(suppliedSTUNServers(serversAt(3478, {3, 1})), serversAt(3478, {3, 1}));
    EXPECT_TRUE(suppliedSTUNServers({}).empty());
}

}  // namespace
}  // namespace vantely
