// Relayed sessions reach the host's listener over the relay's loopback legs,
// so each of them comes from 127.0.0.1, whichever device is at its far end.
// The listener's limit of two connections per source host thus also holds a
// host listener to two relayed sessions at a time: a third is refused, and
// its device's next attempt is admitted once one of the two has ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "VantelyAccessClient/PeerTLS/PeerTLSAdmission.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"

namespace vantely::testing {
namespace {

/// Admits the key of any of `peers`.
PeerTLSOptions::PeerKeyPredicate anyOf(const std::vector<PeerTLSIdentity>& peers) {
    std::vector<Bytes> keys;
    for (const auto& peer : peers) keys.push_back(peer.publicKey());
    return [keys](const Bytes& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
}

using PeerTLSRelayedSessions = RealPeersFixture;

TEST_F(PeerTLSRelayedSessions, AHostListenerAdmitsTwoRelayedSessionsFromLoopbackAndRefusesAThirdUntilOneEnds) {
    const PeerTLSIdentity host = freshIdentity();
    const std::vector<PeerTLSIdentity> controllers = {freshIdentity(), freshIdentity(), freshIdentity()};
    auto listener = listen(host, anyOf(controllers));
    // A relayed leg dials the listener from loopback; TLS runs end to end with the controller.
    auto relayedFrom = [&](const PeerTLSIdentity& controller) {
        return dial(*listener->boundPort(), controller, KeyPin(host.publicKey()).predicate());
    };

    for (std::size_t index = 0; index < PeerTLSAdmission::perSourceLimit; ++index)
        EXPECT_EQ(startFailure(relayedFrom(controllers[index])), nullptr) << index;
    waitUntil([&] { return handed.entries().size() == 2; }, "two relayed sessions handed over");

    auto third = relayedFrom(controllers[2]);
    EXPECT_NE(startFailure(third), nullptr);
    EXPECT_EQ(third->phase(), PeerTLSConnection::Phase::closed);
    EXPECT_EQ(handed.entries().size(), 2u);

    handed.entries().front().connection->close();
    EXPECT_EQ(startFailure(relayedFrom(controllers[2])), nullptr);
    waitUntil([&] { return handed.entries().size() == 3; }, "the third device's session handed over");
}

}  // namespace
}  // namespace vantely::testing
