// A channel over our WebSocket client facing a relay that breaks the frame
// rules: each violation closes the channel (the socket goes away with 1001)
// and fails the read that was waiting.

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "VantelyAccessClient/Relay/RelayAcknowledgedChannel.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/WebSocketPeer.hpp"

namespace vantely::testing {
namespace {

/// Opens with one good chunk and waits for its acknowledgement, which
/// leaves once the test's second read is under way.
const std::vector<std::string> aReadUnderWay{"send-frame:0:40", "receive"};

std::optional<PairingError> pairingErrorOf(const runtime::asio::any_io_executor& executor,
                                           const runtime::Task<Bytes>& task) {
    try {
        awaitOn(executor, task.value());
    } catch (const PairingFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return std::nullopt;
}

TEST(RelayChannelHostileRelay, EachViolationClosesTheChannelAndFailsTheWaitingRead) {
    struct Case {
        const char* label;
        std::vector<std::string> steps;
        /// Whether a read waits when the violation comes.
        bool readWaiting;
    };
    auto afterAReadUnderWay = [](std::string violation) {
        auto steps = aReadUnderWay;
        steps.insert(steps.end(), {std::move(violation), "wait-close"});
        return steps;
    };
    const std::vector<Case> cases{
        {"a seventeenth chunk nobody read", {"send-frame:0:34:17", "wait-close"}, false},
        {"a data frame of 33 bytes", afterAReadUnderWay("send-frame:0:33"), true},
        {"a frame of 65570 bytes", afterAReadUnderWay("send-frame:0:65570"), true},
        {"a text message", afterAReadUnderWay("send-text:ready"), true},
        {"an acknowledgement with nothing pending", afterAReadUnderWay("send-frame:1:33"), true},
    };
    TemporaryDirectory directory;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        WebSocketPeer::Setup setup = WebSocketPeer::plain(test.steps);
        setup.answer = std::string(service_subprotocol::relay);
        setup.script = "relay_peer.py";
        WebSocketPeer relay(directory, setup);
        PeerThread loop;
        // Room for more than a frame may hold, so the channel judges every frame itself.
        auto socket = net::http::WebSocketConnection::create(
            loop.executor(), *URL::parse("ws://127.0.0.1:" + std::to_string(relay.port()) + "/"),
            {std::string(service_subprotocol::relay), 2 * relay_frame::maximumDeliveredFrameBytes, std::nullopt});
        awaitOn(loop.executor(), socket->connect());
        auto channel = RelayAcknowledgedChannel::overWebSocket(loop.executor(), socket,
                                                               RelayChannelPacing::controller,
                                                               runtime::Clock::continuous());
        channel->start();

        if (test.readWaiting) {
            EXPECT_EQ(awaitOn(loop.executor(), channel->read()).size(), 40u - 1 - relay_frame::tagBytes);
            auto waiting = runtime::spawn(loop.executor(), channel->read());
            EXPECT_EQ(relay.awaitLine("received "), "received binary 33");
            EXPECT_EQ(pairingErrorOf(loop.executor(), waiting), PairingError::unavailable);
        }
        EXPECT_EQ(relay.awaitLine("closed "), "closed 1001");
        EXPECT_EQ(pairingErrorOf(loop.executor(), runtime::spawn(loop.executor(), channel->read())),
                  PairingError::denied);
        if (!test.readWaiting) {
            EXPECT_EQ(channel->metrics().receivedChunks, static_cast<std::int64_t>(relay_frame::windowChunks));
        }
    }
}

}  // namespace
}  // namespace vantely::testing
