// The join of a relay socket against a scripted relay
// (tests/support/relay_join_peer.py) that answers as told, and what the
// relay sees of the socket's closing.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "tests/VantelyAccessClient/Relay/RelayWebSocketTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::relayFailureOf;
using testing::scriptedRelay;
using testing::WebSocketPeer;

// Joins a RelayWebSocket to a relay that follows a list of steps, then compares both ends: the
// failure the caller gets and the close code the relay records. A socket joins at most once, and a
// failed join uses it up too, so the tables make a new socket for each case. Scripts that leave
// the closing to the socket end in wait-close, which keeps the relay there to record it. Tests
// that depend on time move the virtual clock themselves.
class RelayWebSocketJoin : public ::testing::Test {
protected:
    // GoogleTest builds a new harness for each test; the cases of one table share its thread,
    // clock and directory.
    testing::RelaySocketHarness harness_;
};

/// A signer whose signatures make the signed join longer than the relay takes.
PairingSigner oversizedSigner(const PairingDevice& device) {
    // The signature alone fills maximumJoinMessageBytes, so the fields around it take the message
    // over the limit.
    return PairingSigner{
        [device]() -> runtime::asio::awaitable<PairingDevice> { co_return device; },
        [](Bytes) -> runtime::asio::awaitable<Bytes> { co_return Bytes(RelayWebSocket::maximumJoinMessageBytes); },
    };
}

TEST_F(RelayWebSocketJoin, AJoinOutsideTheRulesFailsAndTheRelaySeesGoingAway) {
    struct Case {
        const char* label;
        std::vector<std::string> steps;
        std::string failure;
        std::optional<std::int64_t> carrierVersion = std::nullopt;
        bool reattaching = false;
        /// What the relay sees: the closing handshake, or only the socket closing.
        std::string closing = "closed 1001";
    };
    const std::vector<std::string> joined{"relay-challenge", "read-join"};
    // Works on a copy of the common steps, so one case's extra step does not reach the next.
    auto afterJoin = [&](std::string step) {
        auto steps = joined;
        steps.push_back(std::move(step));
        return steps;
    };
    // The first seven cases fail on the challenge, the rest on ready. The sizes pick the layer: 20
    // bytes get as far as decoding, 4097 are read and then refused, and 131073 exceed the read
    // limit, so the WebSocket layer fails and the relay sees 1006. The epoch rules follow the
    // carrier version: under 1, ready must carry an epoch, not above 10000 and not 0 when
    // re-attaching; with none or 2, re-attaching is refused even with epoch 3.
    const Case cases[] = {
        {"a challenge in a text message", {"text-challenge"}, "PairingError.invalidProof"},
        {"an empty challenge", {"send-bytes:0"}, "PairingError.invalidProof"},
        {"a challenge of 4097 bytes", {"send-bytes:4097"}, "PairingError.invalidProof"},
        {"a challenge that is no JSON", {"send-bytes:20"}, "decoding"},
        {"a challenge over the socket's read limit", {"send-bytes:131073"}, "system:websocket", std::nullopt, false,
         "closed 1006"},
        {"a challenge of version 1", {"relay-challenge:1"}, "PairingError.invalidProof"},
        {"a challenge with a 31-byte nonce", {"relay-challenge:3:31"}, "PairingError.invalidProof"},
        {"ready for another session", afterJoin("ready:16:none:other"), "PairingError.invalidProof"},
        {"ready with a window of 32", afterJoin("ready:32"), "PairingError.invalidProof"},
        {"ready in a text message", afterJoin("send-text:{}"), "PairingError.invalidProof"},
        {"ready of 4097 bytes", afterJoin("send-bytes:4097"), "PairingError.invalidProof"},
        {"epochs: re-attached at epoch 0", afterJoin("ready:16:0"), "PairingError.invalidProof", 1, true},
        {"epochs: epoch 10001", afterJoin("ready:16:10001"), "PairingError.invalidProof", 1},
        {"epochs: no epoch", afterJoin("ready"), "PairingError.invalidProof", 1},
        {"no epochs: re-attached", afterJoin("ready:16:3"), "PairingError.invalidProof", std::nullopt, true},
        {"epochs of another version: re-attached", afterJoin("ready:16:3"), "PairingError.invalidProof", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto steps = c.steps;
        steps.push_back("wait-close");
        // A relay per case keeps awaitLine("closed") from finding the close of an earlier case.
        WebSocketPeer relay(harness_.directory, scriptedRelay(steps));
        auto socket = harness_.socketTo(relay);
        auto allocation = harness_.allocation(RelayRole::host, c.carrierVersion);
        EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, allocation, c.reattaching); }), c.failure);
        EXPECT_EQ(relay.awaitLine("closed"), c.closing);
        // An epoch in a refused ready, such as 10001, must not stay behind on the socket.
        EXPECT_EQ(socket->carrierEpoch(), std::nullopt);
        EXPECT_EQ(socket->metrics(), std::nullopt);
    }
}

TEST_F(RelayWebSocketJoin, ATicketOrSignedJoinOutOfBoundsIsNeverSent) {
    // The receive step is there to report a message if one comes, which the empty "received" lists
    // below rule out.
    WebSocketPeer relay(harness_.directory, scriptedRelay({"relay-challenge", "receive", "wait-close"}));
    auto shortTicket = harness_.allocation();
    shortTicket.ticket.pop_back();
    auto socket = harness_.socketTo(relay);
    EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, shortTicket); }), "PairingError.invalidProof");
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");

    WebSocketPeer second(harness_.directory, scriptedRelay({"relay-challenge", "receive", "wait-close"}));
    socket = harness_.socketTo(second);
    EXPECT_EQ(relayFailureOf([&] {
                  harness_.join(socket, harness_.allocation(), false, oversizedSigner(harness_.device.device));
              }),
              "PairingError.invalidProof");
    EXPECT_EQ(second.awaitLine("closed"), "closed 1001");
    // Read after both closes: messages keep their order on a connection, so one sent before the
    // close would be on record by now.
    EXPECT_TRUE(relay.lines("received").empty());
    EXPECT_TRUE(second.lines("received").empty());
}

TEST_F(RelayWebSocketJoin, TheReadyMessageGivesTheCarrierEpochOnlyUnderCarrierVersionOne) {
    struct Case {
        const char* label;
        std::string ready;
        std::optional<std::int64_t> carrierVersion;
        bool reattaching;
        std::optional<std::uint64_t> epoch;
    };
    // Epoch 0 is good for a first join but not for a re-attachment, which starts at 1; 10000 is
    // the highest accepted. Without carrier version 1 the 7 and the 4 in ready are dropped and the
    // join still succeeds.
    const Case cases[] = {
        {"first join at epoch 0", "ready:16:0", 1, false, 0},
        {"re-attached at epoch 1", "ready:16:1", 1, true, 1},
        {"re-attached at epoch 10000", "ready:16:10000", 1, true, 10000},
        {"first join without carrier version, an epoch ignored", "ready:16:7", std::nullopt, false, std::nullopt},
        {"first join under carrier version 2, an epoch ignored", "ready:16:4", 2, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WebSocketPeer relay(harness_.directory, scriptedRelay({"relay-challenge", "read-join", c.ready, "wait-close"}));
        auto socket = harness_.socketTo(relay);
        EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, harness_.allocation(RelayRole::controller,
                                                                                   c.carrierVersion),
                                                     c.reattaching); }),
                  "nothing");
        EXPECT_EQ(relay.awaitLine("join"), std::string("join controller ") +
                                                (c.reattaching ? "reattaching" : "first") + " nonce-matches");
        EXPECT_EQ(socket->carrierEpoch(), c.epoch);
        // The socket's own close() says 1001 even after a good join.
        socket->close();
        EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
    }
}

TEST_F(RelayWebSocketJoin, TheRelaysCloseCodeWhileAwaitingReadyTellsTheFailure) {
    struct Case {
        int code;
        std::string failure;
    };
    // The first two codes become failures of their own, which a caller can tell apart. A normal
    // close has no such meaning while ready is awaited, so it surfaces as the WebSocket layer's
    // error.
    const Case cases[] = {
        {websocket_close::sessionEnded, "RelaySessionEnded.closed"},
        {websocket_close::joinRefused, "PairingError.unauthorized"},
        {websocket_close::normal, "system:websocket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        WebSocketPeer relay(harness_.directory,
                            scriptedRelay({"relay-challenge", "read-join", "close:" + std::to_string(c.code)}));
        auto socket = harness_.socketTo(relay);
        EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, harness_.allocation()); }), c.failure);
        // Closed for good.
        EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, harness_.allocation()); }), "PeerTLSError.closed");
    }
}

TEST_F(RelayWebSocketJoin, ASilentRelayIsLeftWithGoingAwayFifteenSecondsAfterTheJoinBegan) {
    WebSocketPeer relay(harness_.directory, scriptedRelay({"relay-challenge", "read-join", "wait-close"}));
    auto socket = harness_.socketTo(relay);
    // Started without waiting, since this join can end only once the clock is moved from here.
    auto joining = harness_.startJoin(socket, harness_.allocation());
    relay.awaitLine("join");
    // The join deadline and the session's own limit.
    harness_.awaitSleepers(2);
    // Both sleeps began before the clock moved, so the deadline is exactly joinDeadline away: one
    // millisecond short of it leaves the join pending, and the next millisecond ends it.
    harness_.clock.advance(RelayChannelTimings::joinDeadline - 1ms);
    EXPECT_FALSE(joining.isFinished());
    harness_.clock.advance(1ms);
    EXPECT_NE(relayFailureOf([&] { harness_.awaitEnd(joining); }), "nothing");
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
}

TEST_F(RelayWebSocketJoin, CancellingTheJoiningTaskClosesAtOnce) {
    WebSocketPeer relay(harness_.directory, scriptedRelay({"relay-challenge", "read-join", "wait-close"}));
    auto socket = harness_.socketTo(relay);
    auto joining = harness_.startJoin(socket, harness_.allocation());
    relay.awaitLine("join");
    // The clock is not moved, so the close that follows comes from the cancellation and not from
    // the join deadline.
    joining.cancel();
    EXPECT_NE(relayFailureOf([&] { harness_.awaitEnd(joining); }), "nothing");
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
    EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, harness_.allocation()); }), "PeerTLSError.closed");
}

TEST_F(RelayWebSocketJoin, ASecondJoinFailsAndClosesTheJoinedSocket) {
    WebSocketPeer relay(harness_.directory, scriptedRelay({"relay-challenge", "read-join", "ready", "wait-close"}));
    auto socket = harness_.socketTo(relay);
    auto allocation = harness_.allocation();
    EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, allocation); }), "nothing");
    // The second join is more than refused: it takes the working socket down with it, so a caller
    // must join just once.
    EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, allocation); }), "PeerTLSError.closed");
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
}

TEST_F(RelayWebSocketJoin, ASessionIsClosedWhenItHasLivedItsLongest) {
    WebSocketPeer relay(harness_.directory, scriptedRelay({"relay-challenge", "read-join", "ready", "wait-close"}));
    auto socket = harness_.socketTo(relay);
    harness_.join(socket, harness_.allocation());
    // Time moves on until the limit fires, however late its sleep began.
    while (relay.lines("closed").empty()) {
        harness_.clock.advance(RelayChannelTimings::socketLifetime);
        // Real time, to let the socket's thread and the relay act on the step before the lines are
        // read again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
}

}  // namespace
}  // namespace vantely
