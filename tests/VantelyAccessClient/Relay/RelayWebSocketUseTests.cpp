// A relay socket as a byte stream before, during and after its join: what it
// refuses, how its channel is paced, how the relay's end of the session
// reaches a reader, and which close code the relay sees.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "tests/VantelyAccessClient/Relay/RelayWebSocketTesting.hpp"

namespace vantely {
namespace {

using testing::awaitOn;
using testing::relayFailureOf;
using testing::scriptedRelay;
using testing::WebSocketPeer;

class RelayWebSocketUse : public ::testing::Test {
protected:
    runtime::asio::any_io_executor executor() { return harness_.thread.executor(); }

    testing::RelaySocketHarness harness_;
};

const std::vector<std::string> readyRelay{"relay-challenge", "read-join", "ready"};

std::vector<std::string> afterReady(std::vector<std::string> steps) {
    auto all = readyRelay;
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

TEST_F(RelayWebSocketUse, NothingPassesBeforeTheJoinAndTheSocketStaysJoinable) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(afterReady({"wait-close"})));
    auto socket = harness_.socketTo(relay);
    EXPECT_EQ(relayFailureOf([&] { awaitOn(executor(), socket->receive()); }), "PeerTLSError.closed");
    EXPECT_EQ(relayFailureOf([&] { awaitOn(executor(), socket->send(Bytes{1})); }), "PeerTLSError.closed");
    EXPECT_EQ(relayFailureOf([&] { awaitOn(executor(), socket->finishWrites()); }), "PeerTLSError.closed");
    EXPECT_EQ(socket->metrics(), std::nullopt);
    EXPECT_EQ(relayFailureOf([&] { harness_.join(socket, harness_.allocation()); }), "nothing");
    EXPECT_TRUE(socket->metrics().has_value());
}

TEST_F(RelayWebSocketUse, AfterTheJoinChunksPassBothWaysThroughTheStream) {
    // A delivered frame: the type byte, 10 payload bytes and the relay's 32-byte tag.
    WebSocketPeer relay(harness_.directory, scriptedRelay(afterReady({"send-frame:0:43", "receive", "wait-close"})));
    auto socket = harness_.socketTo(relay);
    harness_.join(socket, harness_.allocation());
    auto stream = socket->stream();
    EXPECT_EQ(awaitOn(executor(), stream.receive()), Bytes(10, 0));
    awaitOn(executor(), stream.send(Bytes(5, 7)));
    EXPECT_EQ(relay.awaitLine("received"), "received binary 6");
    stream.close();
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
}

TEST_F(RelayWebSocketUse, TheChannelIsPacedByTheRoleUnlessAPacingWasForced) {
    struct Case {
        RelayRole role;
        std::optional<RelayChannelPacing> forced;
        RelayChannelPacing expected;
    };
    const Case cases[] = {
        {RelayRole::host, std::nullopt, RelayChannelPacing::host},
        {RelayRole::controller, std::nullopt, RelayChannelPacing::controller},
        {RelayRole::host, RelayChannelPacing::loopbackThroughputProbe, RelayChannelPacing::loopbackThroughputProbe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(caseName(c.expected));
        WebSocketPeer relay(harness_.directory, scriptedRelay(afterReady({"wait-close"})));
        auto socket = harness_.socketTo(relay, c.forced);
        harness_.join(socket, harness_.allocation(c.role));
        auto metrics = socket->metrics();
        ASSERT_TRUE(metrics);
        EXPECT_EQ(metrics->sendBytesPerSecond, relayPacingRates(c.expected).bytesPerSecond);
        EXPECT_EQ(metrics->windowChunks, static_cast<std::int64_t>(relay_frame::windowChunks));
    }
}

TEST_F(RelayWebSocketUse, TheRelaysCloseCodeDuringAReceiveTellsTheFailureAndLeavesClosingToTheUser) {
    struct Case {
        int code;
        std::string failure;
    };
    const Case cases[] = {
        {websocket_close::sessionEnded, "RelaySessionEnded.closed"},
        {websocket_close::joinRefused, "PairingError.unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        WebSocketPeer relay(harness_.directory, scriptedRelay(afterReady({"close:" + std::to_string(c.code)})));
        auto socket = harness_.socketTo(relay);
        harness_.join(socket, harness_.allocation());
        EXPECT_EQ(relayFailureOf([&] { awaitOn(executor(), socket->receive()); }), c.failure);
        EXPECT_EQ(relayFailureOf([&] { awaitOn(executor(), socket->receive()); }), c.failure);
        socket->close();
        socket->close();
    }
}

TEST_F(RelayWebSocketUse, OnlyTheFirstCloseCountsAndAClosedSocketNeverJoins) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(afterReady({"wait-close"})));
    auto socket = harness_.socketTo(relay);
    harness_.join(socket, harness_.allocation());
    socket->close(3001);
    socket->close();
    EXPECT_EQ(relay.awaitLine("closed"), "closed 3001");
    EXPECT_EQ(relayFailureOf([&] { awaitOn(executor(), socket->receive()); }), "PairingError.denied");

    auto unused = harness_.socketTo(relay);
    unused->close();
    unused->close();
    EXPECT_EQ(relayFailureOf([&] { harness_.join(unused, harness_.allocation()); }), "PeerTLSError.closed");
}

TEST_F(RelayWebSocketUse, ReleasingAJoinedSocketClosesIt) {
    WebSocketPeer relay(harness_.directory, scriptedRelay(afterReady({"wait-close"})));
    auto socket = harness_.socketTo(relay);
    harness_.join(socket, harness_.allocation());
    socket.reset();
    EXPECT_EQ(relay.awaitLine("closed"), "closed 1001");
}

}  // namespace
}  // namespace vantely
