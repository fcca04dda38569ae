// A listener holds at most two connections from one source host, refused
// before any TLS work, except from loopback: relayed sessions reach the
// host's listener over the relay's loopback legs, each from 127.0.0.1
// whichever device is at its far end, so there only the listener's overall
// limit holds (a host's relay scope runs up to eight tunnels).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "VantelyAccessClient/PeerTLS/PeerTLSAdmission.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"
#include "tests/support/FreshProcessNetwork.hpp"

namespace vantely::testing {
namespace {

using Phase = PeerTLSConnection::Phase;

/// Admits the key of any of `peers`.
PeerTLSOptions::PeerKeyPredicate anyOf(const std::vector<PeerTLSIdentity>& peers) {
    std::vector<Bytes> keys;
    for (const auto& peer : peers) keys.push_back(peer.publicKey());
    return [keys](const Bytes& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
}

using PeerTLSRelayedSessions = RealPeersFixture;

TEST_F(PeerTLSRelayedSessions, AHostListenerAdmitsRelayedSessionsFromLoopbackUpToItsRegisteredLimit) {
    static_assert(PeerTLSAdmission::registeredLimit > PeerTLSAdmission::perSourceLimit);
    const PeerTLSIdentity host = freshIdentity();
    std::vector<PeerTLSIdentity> controllers;
    for (std::size_t index = 0; index <= PeerTLSAdmission::registeredLimit; ++index)
        controllers.push_back(freshIdentity());
    auto listener = listen(host, anyOf(controllers));
    // A relayed leg dials the listener from loopback; TLS runs end to end with the controller.
    auto relayedFrom = [&](const PeerTLSIdentity& controller) {
        return dial(*listener->boundPort(), controller, KeyPin(host.publicKey()).predicate());
    };

    for (std::size_t index = 0; index < PeerTLSAdmission::registeredLimit; ++index)
        EXPECT_EQ(startFailure(relayedFrom(controllers[index])), nullptr) << index;
    waitUntil([&] { return handed.entries().size() == PeerTLSAdmission::registeredLimit; },
              "every relayed session handed over");

    auto beyond = relayedFrom(controllers.back());
    EXPECT_NE(startFailure(beyond), nullptr);
    EXPECT_EQ(beyond->phase(), Phase::closed);
    EXPECT_EQ(handed.entries().size(), PeerTLSAdmission::registeredLimit);

    handed.entries().front().connection->close();
    EXPECT_EQ(startFailure(relayedFrom(controllers.back())), nullptr);
    waitUntil([&] { return handed.entries().size() == PeerTLSAdmission::registeredLimit + 1; },
              "the last device's session handed over once one ended");
}

/// Peers on an address of a namespace of the test's own, which is no
/// loopback address; made in that namespace, as are the threads they use.
class PeersOnAnAddress : public RealPeersFixture {
public:
    static constexpr const char* address = "10.77.0.1";

    void TestBody() override {}
    using RealPeersFixture::TearDown;

    void expectAThirdConnectionClosedBeforeAnyTLSWhileTwoAreHeld() {
        const PeerTLSIdentity listening = freshIdentity();
        const PeerTLSIdentity dialling = freshIdentity();
        KeyPin listenerPin(dialling.publicKey());
        auto listener = listen(listening, listenerPin.predicate(), false, std::nullopt, false);
        auto fromTheAddress = [&](const KeyPin& pin) {
            return dial(*listener->boundPort(), dialling, pin.predicate(), userProtocol, address);
        };
        std::vector<std::shared_ptr<PeerTLSConnection>> held;
        for (int index = 0; index < 2; ++index) {
            held.push_back(fromTheAddress(KeyPin(listening.publicKey())));
            EXPECT_EQ(startFailure(held.back()), nullptr) << index;
        }
        waitUntil([&] { return handed.entries().size() == 2; }, "two connections handed over");

        KeyPin thirdPin(listening.publicKey());
        auto third = fromTheAddress(thirdPin);
        EXPECT_NE(startFailure(third), nullptr);
        EXPECT_EQ(third->phase(), Phase::closed);
        // Neither end saw the other's certificate.
        EXPECT_EQ(thirdPin.asked(), 0);
        EXPECT_EQ(listenerPin.asked(), 2);
        EXPECT_EQ(handed.entries().size(), 2u);
        for (const auto& connection : held) EXPECT_EQ(connection->phase(), Phase::ready);

        // The same host over loopback is a relayed session, not a third connection of that host.
        EXPECT_EQ(startFailure(dial(*listener->boundPort(), dialling, KeyPin(listening.publicKey()).predicate())),
                  nullptr);
        waitUntil([&] { return handed.entries().size() == 3; }, "the loopback connection handed over");
    }
};

TEST(PeerTLSSourceLimit, AThirdConnectionFromOneHostIsClosedBeforeAnyTLSWhileTwoAreHeld) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inFreshProcessNetwork([] {
        // On the loopback device, but no loopback address.
        ASSERT_TRUE(ip({"addr", "add", std::string(PeersOnAnAddress::address) + "/32", "dev", "lo"}));
        PeersOnAnAddress peers;
        peers.expectAThirdConnectionClosedBeforeAnyTLSWhileTwoAreHeld();
        peers.TearDown();
    });
}

}  // namespace
}  // namespace vantely::testing
