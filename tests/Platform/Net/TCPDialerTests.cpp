// The dialling transport's connect attempts: a refusal is reported and waited
// out until the network changes (retry) or the dial is stopped.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Net/TCPDialer.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"

namespace vantely::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using vantely::net::testing::patience;

class TCPDialerTest : public ::testing::Test {
protected:
    /// Dials the port on this thread's event loop; `onRefusal` runs at each refusal.
    error_code dial(std::uint16_t port, std::function<void(TCPDialer&)> onRefusal) {
        // Works on the fixture's own socket, so a test can inspect the connection after dial() has
        // returned.
        auto dialer = std::make_shared<TCPDialer>(socket, HostPortEndpoint{"127.0.0.1", port}, false);
        // The coroutine reads its captures through this closure, which therefore has to stay alive
        // until the coroutine has ended.
        auto dialing = [this, dialer, onRefusal]() -> asio::awaitable<error_code> {
            TCPDialer::Waiting waiting = [this, dialer, onRefusal](const error_code& refusal) {
                refusals.push_back(refusal);
                onRefusal(*dialer);
            };
            auto connecting = dialer->connect(std::move(waiting));
            error_code outcome = co_await std::move(connecting);
            co_return outcome;
        };
        auto outcome = asio::co_spawn(context, dialing(), asio::use_future);
        // Returns early once the loop has no work left, so a dial that ends quickly does not use
        // up the whole patience.
        context.run_for(patience);
        if (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ADD_FAILURE() << "the dial never ended";
            // Stopping lets the coroutine finish, so that get() below does not block for good. A
            // context that ran out of work is stopped, and run() would return at once without
            // restart().
            dialer->stop();
            context.restart();
            context.run();
        }
        return outcome.get();
    }

    asio::io_context context;
    // Declared after the context so that it is destroyed first, as a socket must not outlive its
    // context.
    tcp::socket socket{context};
    std::vector<error_code> refusals;
};

TEST_F(TCPDialerTest, ARefusedDialWaitsAndConnectsWhenRetriedAfterTheNetworkChanged) {
    auto port = vantely::testing::unusedLoopbackPort();
    std::optional<tcp::acceptor> listening;
    // The port goes from refusing to listening inside the refusal handler, and retry() is called
    // from there too, before the handler has returned. The acceptor lives outside the lambda, so
    // it is still open when the second attempt connects.
    auto outcome = dial(port, [&](TCPDialer& dialer) {
        listening.emplace(context, tcp::endpoint(asio::ip::address_v4::loopback(), port));
        dialer.retry();
    });
    EXPECT_FALSE(outcome) << outcome.message();
    EXPECT_EQ(refusals, std::vector<error_code>{asio::error::connection_refused});
    // With an error code, remote_endpoint() does not throw on an unconnected socket but gives an
    // empty endpoint with port 0, which fails the comparison.
    error_code unconnected;
    EXPECT_EQ(socket.remote_endpoint(unconnected).port(), port);
}

TEST_F(TCPDialerTest, StoppingAWaitingDialEndsItAborted) {
    auto outcome = dial(vantely::testing::unusedLoopbackPort(), [](TCPDialer& dialer) { dialer.stop(); });
    EXPECT_EQ(outcome, asio::error::operation_aborted);
    EXPECT_EQ(refusals.size(), 1u);
}

}  // namespace
}  // namespace vantely::net
