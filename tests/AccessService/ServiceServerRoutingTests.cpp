/*
 * Tests the two decisions made from a request's text alone: which route a method and target lead
 * to, and whether a client's list of subprotocols holds the wanted one. Both are called directly
 * as functions, with no server or connection. Route results are turned into short strings first,
 * so one table can cover matches and refusals alike.
 */
#include <gtest/gtest.h>

#include "AccessService/Server/ServiceRouting.hpp"

namespace vantely::service {
namespace {

struct RouteMatchCase {
    const char* label;
    std::string method;
    std::string target;
    /// "post PATH", "socket INDEX" or "refused STATUS".
    std::string expected;
};

// Flattens the variant into the notation of the table. The final std::get throws if the match
// holds none of the three alternatives handled here.
std::string describedMatch(const RouteMatch& match) {
    if (const auto* post = std::get_if<PostMatch>(&match)) return "post " + post->route->path;
    if (const auto* socket = std::get_if<SocketMatch>(&match)) return "socket " + std::to_string(socket->index);
    return "refused " + std::to_string(std::get<RouteRefusal>(match).status);
}

TEST(ServiceServerOptions, RoutesByExactPathAndPlainSocketIndex) {
    ServiceRoutes routes;
    routes.posts.push_back(PostRoute{"/v1/pairing", 65536, {}});
    // A count of 16 allows the indexes 0 to 15, so "/v3/relay/15" matches and "/v3/relay/16" is a
    // 404. An index has one spelling only: "03" and "+3" are refused although both could be read
    // as 3.
    routes.sockets.push_back(SocketRoute{"/v3/relay/", 16, "vantely-relay-v3", {}});
    const std::vector<RouteMatchCase> cases{
        {"a post path", "POST", "/v1/pairing", "post /v1/pairing"},
        {"a post path asked with GET", "GET", "/v1/pairing", "refused 405"},
        {"a post path with a trailing slash", "POST", "/v1/pairing/", "refused 404"},
        {"a post path with a query", "POST", "/v1/pairing?a=b", "refused 404"},
        {"the first socket", "GET", "/v3/relay/0", "socket 0"},
        {"the last socket", "GET", "/v3/relay/15", "socket 15"},
        {"a socket asked with POST", "POST", "/v3/relay/3", "refused 405"},
        {"a socket past the count", "GET", "/v3/relay/16", "refused 404"},
        {"a leading zero", "GET", "/v3/relay/03", "refused 404"},
        {"a sign", "GET", "/v3/relay/+3", "refused 404"},
        {"trailing junk", "GET", "/v3/relay/3x", "refused 404"},
        {"no index", "GET", "/v3/relay/", "refused 404"},
        {"an index past 32 bits", "GET", "/v3/relay/99999999999", "refused 404"},
        {"an unknown path", "GET", "/", "refused 404"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(describedMatch(matchRoute(routes, test.method, test.target)), test.expected);
    }
}

TEST(ServiceServerOptions, FindsTheSubprotocolInTheOfferedList) {
    // Names are compared whole, after the spaces around each list entry are dropped:
    // "vantely-control-v10" must not match by its prefix.
    EXPECT_TRUE(offersSubprotocol("vantely-control-v1", "vantely-control-v1"));
    EXPECT_TRUE(offersSubprotocol("chat, vantely-control-v1 ,x", "vantely-control-v1"));
    EXPECT_FALSE(offersSubprotocol("vantely-control-v10", "vantely-control-v1"));
    EXPECT_FALSE(offersSubprotocol("vantely-control", "vantely-control-v1"));
    EXPECT_FALSE(offersSubprotocol("", "vantely-control-v1"));
}

}  // namespace
}  // namespace vantely::service
