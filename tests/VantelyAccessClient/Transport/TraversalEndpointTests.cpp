/*
 * Checks the conversions between address text, socket addresses and endpoints, and how endpoints
 * compare, hash and travel as JSON. Socket addresses are IPv6 throughout, with IPv4 carried in
 * mapped form, while an endpoint keeps the plain text form. Because endpoints compare by that
 * text, a received source must be written in one fixed form to match an endpoint already known.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

namespace vantely {
namespace {

TEST(TraversalEndpoint, SocketAddressesCarryTheirFlags) {
    struct Case {
        const char* address;
        std::uint16_t port;
        bool loopback, ipv4, usable;
        const char* mapped;
    } cases[] = {
        {"192.0.2.7", 4500, false, true, true, "::ffff:192.0.2.7"},
        {"127.0.0.1", 4500, true, true, true, "::ffff:127.0.0.1"},
        {"::1", 4500, true, false, true, "::1"},
        {"2001:db8::5", 0, false, false, false, "2001:db8::5"},
        {"0.0.0.0", 4500, false, true, false, "::ffff:0.0.0.0"},
    };
    for (const auto& c : cases) {
        auto address = socketAddress(c.address, c.port);
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(address->loopback, c.loopback) << c.address;
        EXPECT_EQ(address->ipv4, c.ipv4) << c.address;
        EXPECT_EQ(address->usable, c.usable) << c.address;
        EXPECT_EQ(address->address.sin6_family, AF_INET6);
        EXPECT_EQ(ntohs(address->address.sin6_port), c.port);
        EXPECT_EQ(addressText(ByteView(address->address.sin6_addr.s6_addr, 16)), c.mapped);
    }
    // Only numeric addresses convert; a host name gives an empty result.
    EXPECT_FALSE(socketAddress("example.org", 4500));
}

TEST(TraversalEndpoint, ReceivedSourcesAreWrittenInTheOneTextForm) {
    struct Case {
        const char* socketAddress;
        const char* text;
    } cases[] = {
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::192.0.2.7", "192.0.2.7"},
        {"2001:0db8:0:0::0001", "2001:db8::1"},
        {"::1", "::1"},
        {"64:ff9b::c000:201", "64:ff9b::c000:201"},
    };
    for (const auto& c : cases) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(40000);
        ASSERT_EQ(inet_pton(AF_INET6, c.socketAddress, &address.sin6_addr), 1);
        EXPECT_EQ(TraversalEndpoint::fromSocketAddress(address), (TraversalEndpoint{c.text, 40000}));
    }
}

TEST(TraversalEndpoint, EqualityIsTextualAndJSONHasTwoKeys) {
    // Both texts name the same address, yet they differ as endpoints, so callers must normalize
    // the text before comparing.
    EXPECT_NE((TraversalEndpoint{"::1", 1}), (TraversalEndpoint{"0:0:0:0:0:0:0:1", 1}));
    std::unordered_set<TraversalEndpoint> endpoints{{"::1", 1}, {"::1", 1}, {"::1", 2}};
    EXPECT_EQ(endpoints.size(), 2u);
    // The second member of a path takes part in equality and hashing, so only the exact repeat
    // collapses.
    std::unordered_set<TraversalPath> paths{{{"::1", 1}, 0}, {{"::1", 1}, 1}, {{"::1", 1}, 0}};
    EXPECT_EQ(paths.size(), 2u);

    EXPECT_EQ(coding::canonicalJSON(TraversalEndpoint{"192.0.2.7", 4500}), R"({"address":"192.0.2.7","port":4500})");
    // Decoding accepts the keys in either order and ignores one it does not know.
    auto decoded = coding::decodeJSON<TraversalEndpoint>(R"({"port":1,"address":"::1","extra":true})", 1024);
    EXPECT_EQ(decoded, (TraversalEndpoint{"::1", 1}));
    // Port 65536 is one above the 16-bit maximum; it must be rejected, since wrapping would turn
    // it into 0.
    for (const char* bad : {R"({"address":"::1","port":65536})", R"({"address":"::1","port":-1})",
                            R"({"address":"::1"})", R"({"port":1})", R"({"address":1,"port":1})"})
        EXPECT_THROW(coding::decodeJSON<TraversalEndpoint>(bad, 1024), coding::DecodingError) << bad;
}

}  // namespace
}  // namespace vantely
