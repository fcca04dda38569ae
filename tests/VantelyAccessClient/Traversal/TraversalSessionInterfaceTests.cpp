// What the session offers outside its own files: the snapshot observers
// read, the named operations of the controller's direct TCP road, and the
// guard that keeps its state on its strand.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionRelayTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Carrier = TraversalSession::Carrier;
namespace attachment = TraversalTCPAttachment;

// The three epochs get different values, 2, 3 and 4, so a snapshot that mixed them up would fail.
// The state is set and copied in one strand call, so nothing else on the strand can change it in
// between.
TEST(TraversalSessionInterface, TheSnapshotCopiesWhatObserversRead) {
    RelaySessionUnderTest under(RelayRole::host);
    const TraversalPath path{{"192.0.2.7", 4000}, 0};
    auto snapshot = under.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        state.selectedCarrier = Carrier::udp;
        // Set against its default, while directAvailable is left alone and expected to be true.
        state.relayAvailable = false;
        state.quicReady = true;
        state.relayEpoch = 2;
        state.quicEpoch = 3;
        state.tcpEpoch = 4;
        state.tcpRTT = 7ms;
        state.paths.selected = path;
        // The snapshot carries only the number of samples, here 2, not the endpoints.
        state.localNAT.samples = {{"198.51.100.1", 5000}, {"198.51.100.1", 5002}};
        return session.snapshot();
    });
    EXPECT_EQ(snapshot.carrier, Carrier::udp);
    EXPECT_FALSE(snapshot.relayAvailable);
    EXPECT_TRUE(snapshot.directAvailable);
    EXPECT_TRUE(snapshot.quicReady);
    EXPECT_EQ(snapshot.relayEpoch, 2u);
    EXPECT_EQ(snapshot.quicEpoch, 3u);
    EXPECT_EQ(snapshot.tcpEpoch, 4u);
    // tcpEpoch is the last number handed out, and tcpCarrierEpoch belongs to a running carrier.
    // The first can be 4 while the second is empty.
    EXPECT_EQ(snapshot.tcpCarrierEpoch, std::nullopt) << "no TCP carrier runs";
    EXPECT_EQ(snapshot.tcpRTT, std::optional<TraversalSession::Duration>(7ms));
    EXPECT_EQ(snapshot.selectedPath, path);
    EXPECT_EQ(snapshot.localNATSamples, 2u);
    EXPECT_EQ(snapshot.auxiliarySockets, 0u);
    EXPECT_EQ(snapshot.bytes.relayBytes + snapshot.bytes.directBytes, 0u) << "no byte stream before the start";
}

// The question is also the claim: the first call on a controller returns true and uses the claim
// up, so a caller must not ask merely to look. A host is refused on its very first call.
TEST(TraversalSessionInterface, OnlyAControllerSearchesForDirectRoutesAndOnlyOnce) {
    RelaySessionUnderTest host(RelayRole::host);
    EXPECT_FALSE(host.onStrand([](TraversalSession& session) { return session.claimDirectRouteSearch(); }));
    RelaySessionUnderTest controller(RelayRole::controller);
    EXPECT_TRUE(controller.onStrand([](TraversalSession& session) { return session.claimDirectRouteSearch(); }));
    EXPECT_FALSE(controller.onStrand([](TraversalSession& session) { return session.claimDirectRouteSearch(); }));
}

// Epochs start at 1 and rise by one with each claim. After the second claim only 2 is current, so
// work still holding epoch 1 can tell that it has been overtaken.
TEST(TraversalSessionInterface, EachAttachmentTakesTheNextTCPEpochForGood) {
    RelaySessionUnderTest under(RelayRole::controller);
    auto [first, second, sealed, current, stale] = under.onStrand([](TraversalSession& session) {
        auto first = session.nextTCPEpoch();
        auto second = session.nextTCPEpoch();
        // Sealing with the authentication that came with the claim lets the test show, by opening
        // the bytes with the peer's keys, that the claim hands out the session's real keys.
        return std::tuple{first.epoch, second.epoch, first.authentication.seal(1, Bytes{9}),
                          session.isCurrentTCPEpoch(2), session.isCurrentTCPEpoch(1)};
    });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u) << "a claim is used up whatever became of its attachment";
    auto opened = under.peerKeys.open(sealed, 64);
    ASSERT_TRUE(opened.has_value()) << "the session's own packet keys, which the peer opens";
    EXPECT_EQ(opened->payload, Bytes{9});
    EXPECT_TRUE(current);
    EXPECT_FALSE(stale);
    EXPECT_EQ(under.onStrand([](TraversalSession& session) { return session.snapshot().tcpEpoch; }), 2u);
}

// The epoch to be handed out is the one after the stored value, and it must stay below epochLimit.
// With epochLimit - 2 taken, the next is epochLimit - 1 and may begin; with epochLimit - 1 taken,
// the next would be the limit itself and is refused.
TEST(TraversalSessionInterface, AnAttachmentBeginsOnlyWithKeysOpenAndAnEpochLeftBelowTheLimit) {
    struct Case {
        const char* label;
        std::uint64_t taken;
        bool keyed;
        bool closed;
        bool begins;
    };
    const Case cases[] = {
        {"a fresh keyed session", 0, true, false, true},
        {"the next epoch is the last below the limit", attachment::epochLimit - 2, true, false, true},
        {"the next epoch would be the limit", attachment::epochLimit - 1, true, false, false},
        {"no packet keys yet", 0, false, false, false},
        {"a closed session", 0, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RelaySessionUnderTest under(RelayRole::controller);
        // Work posted to the strand still runs after the lifetime is closed, so the refusal has to
        // come from canAttachTCPCarrier itself.
        if (c.closed) under.session->lifetime->close();
        EXPECT_EQ(under.onStrand([&c](TraversalSession& session) {
            auto& state = stateOf(session);
            state.tcpEpoch = c.taken;
            if (!c.keyed) state.authentication.reset();
            return session.canAttachTCPCarrier();
        }),
                  c.begins);
    }
}

// The two failures have different types: missing keys give PeerTLSError::closed, a closed session
// gives PairingError::invalidProof. Callers that tell them apart depend on this. In both cases the
// failure comes before the counter moves, so tcpEpoch stays at 0.
TEST(TraversalSessionInterface, AClaimFailsOnAClosedOrUnkeyedSessionAndTakesNoEpoch) {
    RelaySessionUnderTest unkeyed(RelayRole::controller);
    unkeyed.onStrand([](TraversalSession& session) { stateOf(session).authentication.reset(); });
    EXPECT_EQ(failureCaseOf<PeerTLSError>(
                  [&] { unkeyed.onStrand([](TraversalSession& session) { session.nextTCPEpoch(); }); }),
              PeerTLSError::closed);
    RelaySessionUnderTest closed(RelayRole::controller);
    closed.session->lifetime->close();
    EXPECT_EQ(failureCaseOf<PairingError>(
                  [&] { closed.onStrand([](TraversalSession& session) { session.nextTCPEpoch(); }); }),
              PairingError::invalidProof);
    for (auto* under : {&unkeyed, &closed})
        EXPECT_EQ(under->onStrand([](TraversalSession& session) { return session.snapshot().tcpEpoch; }), 0u);
    // The stored epoch is 0 and the question is about 0, so the numbers agree; the closed lifetime
    // alone makes the answer false.
    EXPECT_FALSE(closed.onStrand([](TraversalSession& session) { return session.isCurrentTCPEpoch(0); }))
        << "a closed session has no current epoch";
}

TEST(TraversalSessionInterfaceDeathTest, TheStateTouchedOffTheStrandStopsABuildWithAssertions) {
    // The threadsafe style runs the test binary again for the dying statement instead of only
    // forking, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RelaySessionUnderTest under(RelayRole::host);
    EXPECT_DEBUG_DEATH(stateOf(*under.session).relayEpoch = 1, "off its strand");
    // Reading is guarded like writing: even a snapshot has to be taken on the strand.
    EXPECT_DEBUG_DEATH((void)under.session->snapshot(), "off its strand");
    EXPECT_EQ(under.onStrand([](TraversalSession& session) { return stateOf(session).relayEpoch; }), 0u);
}

}  // namespace
}  // namespace vantely::testing
