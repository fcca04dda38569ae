// The host gateway in on-demand mode against a pairing service that answers
// policy refreshes slowly: the host's authority asks the service stand-in
// through the real pairing transport, controllers reach the gateway over
// loopback TCP and the admitted one relays to a loopback echo server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/integration/StandInGatewayTest.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

constexpr std::string_view banner = "RFB 003.008\n";

/// The Screen Sharing server's stand-in for one connection: greets it with
/// the banner and echoes what it receives until it ends.
awaitable<void> echoServer(std::shared_ptr<net::TCPLoopbackListener> listener) {
    auto accepting = listener->accept();
    std::shared_ptr<net::TCPConnection> connection = co_await std::move(accepting);
    auto greeting = connection->send(Bytes(banner.begin(), banner.end()));
    co_await std::move(greeting);
    for (;;) {
        auto receiving = connection->receive(4096);
        std::optional<Bytes> received = co_await std::move(receiving);
        if (!received) co_return;
        auto echoing = connection->send(std::move(*received));
        co_await std::move(echoing);
    }
}

class SlowPolicyRefreshService : public testing::StandInGatewayTest {
protected:
    std::shared_ptr<net::TCPLoopbackListener> screenSharing = std::make_shared<net::TCPLoopbackListener>(loop.executor());
    runtime::Task<void> serverTask;

    std::uint16_t screenSharingPort() const override { return screenSharing->port(); }

    void SetUp() override {
        serverTask = runtime::spawn(loop.executor(), echoServer(screenSharing));
        StandInGatewayTest::SetUp();
    }

    void TearDown() override {
        StandInGatewayTest::TearDown();
        serverTask.cancel();
        try {
            loop.wait(serverTask);
        } catch (...) {
        }
    }

    /// The handshake, then the server's banner.
    void admit(const Controller& controller) {
        authenticate(controller);
        EXPECT_EQ(loop.run(controller.stream.receiveExactly(banner.size())), Bytes(banner.begin(), banner.end()));
    }

    /// Whether `text` comes back through the gateway's relay.
    bool echoes(const Controller& controller, std::string_view text) {
        loop.run(controller.stream.sendChunk(bytesOf(text), GatewayWritePermit::unrestricted()));
        return loop.run(controller.stream.receiveExactly(text.size())) == bytesOf(text);
    }
};

TEST_F(SlowPolicyRefreshService, AHandshakeTimesOutWhileOtherSessionsRelayAndTheGatewayStaysOpen) {
    loop.run(gateway->startOnDemand());
    // Admitted while the service answers at once.
    Controller first = connect(Bytes(32, 0xA1));
    admit(first);
    ASSERT_TRUE(echoes(first, "before"));
    EXPECT_EQ(policyWork().checks, 1u);

    // The same service, now answering each refresh after 11 s: inside the
    // pairing transport's 12 s, past the handshake's 10 s.
    service.restart({"--policy-refresh-delay", "11"});
    ASSERT_TRUE(service.answers());
    Controller second = connect(Bytes(32, 0xB2));
    EXPECT_TRUE(echoes(first, "while the refresh waits"));
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(second.serving); }),
              GatewayError::handshakeTimedOut);
    EXPECT_TRUE(echoes(first, "after the timeout"));

    // The refresh the second handshake started goes on and succeeds; had it
    // been cancelled with the handshake, it would have stopped the gateway.
    HostGateway::PolicyWork work;
    runtime::testing::waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            work = policyWork();
            return work.checks == 2 || !work.isOpen;
        },
        "the slow refresh's end");
    EXPECT_TRUE(work.isOpen);
    EXPECT_EQ(work.checks, 2u);
    EXPECT_EQ(work.connectionCount, 1);
    EXPECT_TRUE(work.refreshAt.has_value());
    EXPECT_TRUE(echoes(first, "after the refresh"));

    end(second);
    end(first);
}

}  // namespace
}  // namespace vantely
