/*
 * Runs the datagram screening over a table of datagrams and sources, and expects one verdict for
 * each. No keys are involved: the verdict comes from the leading bytes, the length, the source and
 * the loopback setting. Several rows break more than one rule at once, and their verdicts pin the
 * order of the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalDatagramScreening.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

namespace vantely::testing {
namespace {

// Zeros after the first two bytes. `length` must be at least 2, since both are written without a
// check.
Bytes startingWith(std::size_t length, std::uint8_t first, std::uint8_t second) {
    Bytes bytes(length, 0);
    bytes[0] = first;
    bytes[1] = second;
    return bytes;
}

TEST(TraversalDatagramScreening, SizeSourcePortAndAddressAreJudgedInOrderBeforeAnyAuthentication) {
    using enum TraversalDatagramScreening;
    struct Case {
        std::string name;
        Bytes bytes;
        TraversalEndpoint source;
        bool allowLoopback;
        TraversalDatagramScreening expected;
    };
    const TraversalEndpoint publicSource{"198.51.100.7", 4000};
    // The STUN prefix wins over everything, even 1500 bytes or port 0; then size goes before port,
    // and port before address. Allowing loopback lifts the refusal for loopback literals alone:
    // unspecified and multicast addresses, names and bracketed literals stay unusable.
    const std::vector<Case> cases{
        {"a 20-byte STUN success prefix, even malformed", startingWith(20, 1, 1), publicSource, false,
         bindingResponse},
        {"a STUN success prefix from any source", startingWith(20, 1, 1), {"0.0.0.0", 0}, false, bindingResponse},
        {"a STUN success prefix of any length", startingWith(1500, 1, 1), publicSource, false, bindingResponse},
        {"a 19-byte STUN success prefix", startingWith(19, 1, 1), publicSource, false, peerPacket},
        {"a STUN request", startingWith(20, 0, 1), publicSource, false, peerPacket},
        {"exactly 1222 bytes", Bytes(1222, 'V'), publicSource, false, peerPacket},
        {"1223 bytes", Bytes(1223, 'V'), publicSource, false, oversized},
        {"oversized from port 0", Bytes(1223, 'V'), {"198.51.100.7", 0}, false, oversized},
        {"port 0", Bytes(100, 'V'), {"198.51.100.7", 0}, false, sourcePortZero},
        {"port 0 from a bad address", Bytes(100, 'V'), {"0.0.0.0", 0}, false, sourcePortZero},
        {"an IPv6 source", Bytes(100, 'V'), {"2001:db8::7", 4000}, false, peerPacket},
        {"loopback refused", Bytes(100, 'V'), {"127.0.0.1", 4000}, false, unusableSource},
        {"loopback allowed", Bytes(100, 'V'), {"127.0.0.1", 4000}, true, peerPacket},
        {"IPv6 loopback allowed", Bytes(100, 'V'), {"::1", 4000}, true, peerPacket},
        {"unspecified", Bytes(100, 'V'), {"0.0.0.0", 4000}, true, unusableSource},
        {"multicast", Bytes(100, 'V'), {"224.0.0.1", 4000}, true, unusableSource},
        {"a host name", Bytes(100, 'V'), {"localhost", 4000}, true, unusableSource},
        {"a bracketed literal", Bytes(100, 'V'), {"[::1]", 4000}, true, unusableSource},
        {"empty", Bytes{}, publicSource, false, peerPacket},
    };
    // The name is printed with a failed row, and the remaining rows still run.
    for (const auto& testCase : cases)
        EXPECT_EQ(screenTraversalDatagram(testCase.bytes, testCase.source, TraversalSession::largestDirectDatagram,
                                          testCase.allowLoopback),
                  testCase.expected)
            << testCase.name;
}

}  // namespace
}  // namespace vantely::testing
