/*
 * Exercises the three ways to build a remote endpoint: from a host and port, from a paired host,
 * and from a temporary guest. The host form goes through a table that covers trimming, refusal and
 * text kept as it stands, with a helper that turns a refusal into an empty optional. The remaining
 * tests check that an endpoint exposes the fields of its own form and leaves the others empty, and
 * that equality and hashing tell endpoints apart by those fields.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteEndpoint.hpp"

namespace vantely {
namespace {

// Fifteen zero bytes followed by `last`, so different arguments give different UUIDs and equal
// arguments give equal ones.
UUID endpointTestUUID(std::uint8_t last) {
    UUID::Storage bytes{};
    bytes[15] = last;
    return UUID(bytes);
}

struct EndpointCase {
    const char* label;
    std::string host;
    std::uint16_t port;
    /// The host kept, or nothing for `invalidEndpoint`.
    std::optional<std::string> expectedHost;
};

/// The host an endpoint keeps, or nothing when it was refused as an invalid
/// endpoint; any other failure escapes and fails the test.
std::optional<std::string> endpointHostOrRefusal(const std::string& host, std::uint16_t port) {
    try {
        return RemoteEndpoint::create(host, port).host();
    } catch (const Failure<RemoteClientError>& failure) {
        // A client error with another code is recorded as a test failure here, yet the function
        // still returns nothing, so a row that expects a refusal cannot hide a wrong code.
        EXPECT_EQ(failure.code(), RemoteClientError::invalidEndpoint);
        return std::nullopt;
    }
}

TEST(RemoteEndpoint, ValidatesHostAndPort) {
    const EndpointCase cases[] = {
        {"blanks and a trailing line break trimmed", "  192.0.2.10\n", 5900, "192.0.2.10"},
        {"Unicode white space trimmed (no-break, ideographic)", "\u00A0mac.example\u3000", 5900, "mac.example"},
        {"tab, U+0085 and U+2029 trimmed", "\tmac.example\u0085\u2029", 5900, "mac.example"},
        {"empty host", "", 5900, std::nullopt},
        {"blanks only", "   ", 5900, std::nullopt},
        {"line breaks only", "\r\n", 5900, std::nullopt},
        {"port 0", "192.0.2.10", 0, std::nullopt},
        {"inner blank", "192.0.2 .10", 5900, std::nullopt},
        {"inner blank carrying a combining mark", "mac \u0301example", 5900, std::nullopt},
        {"inner no-break space", "mac\u00A0example", 5900, std::nullopt},
        {"inner line break", "mac\nexample", 5900, std::nullopt},
        {"inner CR LF", "mac\r\nexample", 5900, std::nullopt},
        {"inner U+2028", "mac\u2028example", 5900, std::nullopt},
        {"prefix length", "192.0.2.0/24", 5900, std::nullopt},
        {"URL-like with a path", "vnc://mac.example/", 5900, std::nullopt},
        {"zero byte", std::string("mac\0example", 11), 5900, std::nullopt},
        {"zero byte at the end", std::string("mac.example\0", 12), 5900, std::nullopt},
        {"text that is not UTF-8", "mac\xFF.example", 5900, std::nullopt},
        {"bracketed IPv6 address as it stands", "[2001:db8::1]", 5900, "[2001:db8::1]"},
        {"host with a colon and a number as it stands", "host:99", 5900, "host:99"},
        {"letters beyond ASCII", "b\u00FCcher.example", 5900, "b\u00FCcher.example"},
        {"scheme-like prefix without a slash", "vnc:mac", 1, "vnc:mac"},
        {"highest port", "mac.example", 65535, "mac.example"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(endpointHostOrRefusal(row.host, row.port), row.expectedHost);
    }
}

TEST(RemoteEndpoint, HostAndPortFormHasNoIdentity) {
    const auto endpoint = RemoteEndpoint::create(" mac.example ", 5901);
    EXPECT_EQ(endpoint.port(), 5901);
    EXPECT_FALSE(endpoint.pairedHost());
    EXPECT_FALSE(endpoint.temporaryGuest());
    EXPECT_FALSE(endpoint.isAccessRoute());
}

TEST(RemoteEndpoint, IdentityFormsHaveNoHostOrPort) {
    const RemotePairedHost paired{endpointTestUUID(1), endpointTestUUID(2)};
    const RemoteTemporaryGuest guest{endpointTestUUID(3), endpointTestUUID(4), endpointTestUUID(5)};
    const RemoteEndpoint byPairing(paired);
    const RemoteEndpoint byInvitation(guest);

    // An identity form reports an empty host and port 0, values that `create` refuses, so they
    // cannot be mistaken for a direct address.
    EXPECT_EQ(byPairing.host(), "");
    EXPECT_EQ(byPairing.port(), 0);
    EXPECT_EQ(byPairing.pairedHost(), paired);
    EXPECT_FALSE(byPairing.temporaryGuest());
    EXPECT_TRUE(byPairing.isAccessRoute());

    EXPECT_EQ(byInvitation.host(), "");
    EXPECT_EQ(byInvitation.port(), 0);
    EXPECT_FALSE(byInvitation.pairedHost());
    EXPECT_EQ(byInvitation.temporaryGuest(), guest);
    EXPECT_TRUE(byInvitation.isAccessRoute());
}

TEST(RemoteEndpoint, EqualityAndHashCoverEveryField) {
    const auto groupID = endpointTestUUID(1);
    const RemoteEndpoint paired(RemotePairedHost{groupID, endpointTestUUID(2)});
    const RemoteEndpoint otherHostID(RemotePairedHost{groupID, endpointTestUUID(3)});
    // Holds the same two UUIDs as `paired` in exchanged places, so a comparison or hash that
    // ignored their order would be caught.
    const RemoteEndpoint swapped(RemotePairedHost{endpointTestUUID(2), groupID});
    const RemoteEndpoint guest(RemoteTemporaryGuest{groupID, endpointTestUUID(2), endpointTestUUID(3)});
    const auto direct = RemoteEndpoint::create("mac.example", 5900);
    const auto otherPort = RemoteEndpoint::create("mac.example", 5901);

    EXPECT_NE(paired, otherHostID);
    EXPECT_NE(paired, swapped);
    EXPECT_NE(direct, otherPort);
    EXPECT_EQ(paired, RemoteEndpoint(RemotePairedHost{groupID, endpointTestUUID(2)}));
    EXPECT_EQ(direct, RemoteEndpoint::create("\tmac.example\n", 5900));

    const std::hash<RemoteEndpoint> hash;
    // Equal endpoints must hash alike, and trimming happens before the host is stored, so both
    // spellings count as one.
    EXPECT_EQ(hash(direct), hash(RemoteEndpoint::create("\tmac.example\n", 5900)));
    // The set holds hash values and not endpoints, so its size counts distinct hashes. Six
    // different endpoints must give six entries, and one collision would leave five.
    const std::unordered_set<std::size_t> hashes{hash(paired), hash(otherHostID), hash(swapped),
                                                 hash(guest),  hash(direct),      hash(otherPort)};
    EXPECT_EQ(hashes.size(), 6u);
}

}  // namespace
}  // namespace vantely
