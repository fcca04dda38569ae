// The relay sockets of one allocation against a scripted relay
// (tests/support/relay_join_peer.py): what a re-attachment opens, joins and
// closes, and the close code the relay sees for each socket.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "tests/VantelyAccessClient/Relay/RelayWebSocketTesting.hpp"

namespace vantely {
namespace {

using testing::relayFailureOf;
using testing::scriptedRelay;
using testing::WebSocketPeer;

/// Every connection joins and is made ready at carrier epoch 1, then waits for its close.
const std::vector<std::string> answeringRelay{"relay-challenge", "read-join", "ready:16:1", "wait-close"};
/// Every connection's join is read and never answered.
const std::vector<std::string> unansweringRelay{"relay-challenge", "read-join", "wait-close"};

// Drives RelayReattachment over loopback WebSockets while the scripted relay records the joins and
// closes it sees. The fixture builds an allocation whose relay shard fits its route, hands it to a
// re-attachment with a transport aimed at the peer's port, and runs reattach() to its end on the
// harness thread. Tests wait for the relay's lines between steps, as these arrive later than the
// calls that cause them. The virtual clock is not advanced here, so no close comes from a
// deadline.
class RelayReattachmentTest : public ::testing::Test {
protected:
    /// An allocation on a shard that serves its route, as the service grants them.
    RelayAllocation allocation(std::optional<std::int64_t> carrierVersion = 1) const {
        auto allocation = testing::RelaySocketHarness::allocation(RelayRole::host, carrierVersion);
        allocation.request.payload.route = route_;
        // Four relay shards belong to one route shard: index 1 owns 4 to 7, and this picks 6. The
        // harness's fixed shard 5 would fit only some of the random routes, and the constructor
        // refuses one that does not fit.
        allocation.relayShard = route_.shardIndex() * 4 + 2;
        return allocation;
    }

    RendezvousTransport transportTo(const WebSocketPeer& relay) const {
        auto base = URL::parse("ws://127.0.0.1:" + std::to_string(relay.port()) + "/v3/relay");
        return RendezvousTransport(*base, std::nullopt, RendezvousTransport::Send{});
    }

    std::unique_ptr<RelayReattachment> reattachmentTo(const WebSocketPeer& relay,
                                                      std::optional<std::int64_t> carrierVersion = 1) {
        return std::make_unique<RelayReattachment>(allocation(carrierVersion), harness_.device.signer(),
                                                   transportTo(relay), harness_.options());
    }

    TraversalRelayReplacement reattach(RelayReattachment& reattachment) {
        return testing::awaitOn(harness_.thread.executor(), reattachment.reattach());
    }

    AccessRoute route_{AccessRoute::Paired{UUID::random(), UUID::random()}};
    testing::RelaySocketHarness harness_;
};

TEST_F(RelayReattachmentTest, AReplacementClosesTheSocketItReplacesWith1001AndCloseTheReplacementWith1000) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(answeringRelay));
    auto reattachment = reattachmentTo(relay);
    harness_.join(reattachment->initial, reattachment->allocation);
    EXPECT_EQ(relay.awaitLine("join", 0), "join host first nonce-matches");

    auto replacement = reattach(*reattachment);
    // The epoch comes from the script's ready:16:1. Epoch 0 would not do, as a re-attachment
    // answered with it is refused.
    EXPECT_EQ(replacement.epoch, 1u);
    EXPECT_EQ(relay.awaitLine("join", 1), "join host reattaching nonce-matches");
    EXPECT_EQ(relay.awaitLine("closed", 0), "closed 1001");

    reattachment->close();
    EXPECT_EQ(relay.awaitLine("closed", 1), "closed 1000");
    // A second close() and the destructor must add no close of their own: the relay's count stays
    // at one per socket.
    reattachment->close();
    reattachment.reset();
    EXPECT_EQ(relay.lines("closed").size(), 2u);
}

TEST_F(RelayReattachmentTest, WithoutCarrierVersionOneNoSecondSocketIsOpened) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(answeringRelay));
    for (std::optional<std::int64_t> carrierVersion : {std::optional<std::int64_t>(), std::optional<std::int64_t>(2)}) {
        SCOPED_TRACE(::testing::Message() << "carrier version " << carrierVersion.value_or(-1));
        auto reattachment = reattachmentTo(relay, carrierVersion);
        EXPECT_EQ(relayFailureOf([&] { reattach(*reattachment); }), "PeerTLSError.unavailable");
    }
    // Both rounds share this relay, so a join sent in either would show here.
    EXPECT_TRUE(relay.lines("join").empty());
}

TEST_F(RelayReattachmentTest, ASecondAttemptUnderWayFailsAloneAndCloseCutsTheFirstOneShort) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(unansweringRelay));
    auto reattachment = reattachmentTo(relay);
    auto first = runtime::spawn(harness_.thread.executor(), reattachment->reattach());
    // Waiting for the join proves the first attempt is under way; without it the call below could
    // get in first and be the one left hanging.
    EXPECT_EQ(relay.awaitLine("join"), "join host reattaching nonce-matches");

    EXPECT_EQ(relayFailureOf([&] { reattach(*reattachment); }), "PeerTLSError.closed");
    EXPECT_EQ(relay.lines("join").size(), 1u);
    // The refused attempt must leave the first one's socket open.
    EXPECT_TRUE(relay.lines("closed").empty());

    reattachment->close();
    EXPECT_EQ(relayFailureOf([&] { testing::awaitOn(harness_.thread.executor(), first.value()); }),
              "PeerTLSError.closed");
    // Cut off before ready, the socket closes with 1001, not the 1000 that a joined replacement
    // gets.
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
    EXPECT_EQ(relayFailureOf([&] { reattach(*reattachment); }), "PeerTLSError.closed");
    EXPECT_EQ(relay.lines("join").size(), 1u);
}

TEST_F(RelayReattachmentTest, AnAllocationOnAShardThatDoesNotServeItsRouteIsRefused) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(answeringRelay));
    // The modulo wraps the last shard index round to 0, so the other shard is still one that
    // exists.
    const std::int64_t otherServiceShard = (route_.shardIndex() + 1) % AccessRoute::shardCount;
    for (std::int64_t shard : {std::int64_t(16), otherServiceShard * 4}) {
        SCOPED_TRACE(::testing::Message() << "relay shard " << shard);
        auto refused = allocation();
        refused.relayShard = shard;
        EXPECT_EQ(relayFailureOf([&] {
                      // The shard is checked in the constructor, so the failure comes without a
                      // reattach() call.
                      RelayReattachment(refused, harness_.device.signer(), transportTo(relay), harness_.options());
                  }),
                  "PairingError.invalidProof");
    }
}

}  // namespace
}  // namespace vantely
