// A dialled peer connection over the real transport whose handshake cannot
// finish: a peer that accepts and never answers, and a port nobody listens
// on. Either way start() waits for the 10-second deadline (on a virtual
// clock) and fails then, with the refusal when there was one; cancelling the
// waiting start() closes the socket at once.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"

namespace vantely::testing {
namespace {

using Phase = PeerTLSConnection::Phase;
namespace asio = boost::asio;

class PeerTLSDialDeadline : public RealPeersFixture {
protected:
    /// Starts the connection and returns once its handshake timer sleeps.
    runtime::Task<void> startUntilTimerSleeps(const std::shared_ptr<PeerTLSConnection>& connection) {
        auto deadline = virtualClock.now() + std::chrono::seconds(10);
        auto started = spawnStart(connection);
        waitUntil([&] { return virtualClock.sleeperCount() == 1 && virtualClock.nextDeadline() == deadline; },
                  "the handshake timer asleep");
        return started;
    }

    template <class T>
    std::exception_ptr failureOf(const runtime::Task<T>& task) {
        return runtime::testing::failureOf(loop, task);
    }

    PeerTLSIdentity ours = freshIdentity();
    KeyPin pin{freshIdentity().publicKey()};
};

TEST_F(PeerTLSDialDeadline, ASilentPeerTimesTheHandshakeOutAtTheDeadline) {
    // The kernel completes the TCP handshake from the backlog; nothing ever answers.
    asio::io_context context;
    asio::ip::tcp::acceptor silent(context, {asio::ip::make_address("127.0.0.1"), 0});
    auto connection = dial(silent.local_endpoint().port(), ours, pin.predicate());
    auto started = startUntilTimerSleeps(connection);
    virtualClock.advance(std::chrono::seconds(9));
    EXPECT_EQ(connection->phase(), Phase::starting);
    EXPECT_FALSE(connection->networkFailure().has_value());

    virtualClock.advance(std::chrono::seconds(1));
    auto failure = failureOf(started);
    EXPECT_EQ(peerTLSErrorOf([&] { std::rethrow_exception(failure); }), PeerTLSError::timedOut);
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_EQ(pin.asked(), 0);
}

TEST_F(PeerTLSDialDeadline, CancellingTheWaitingStartClosesTheSocket) {
    asio::io_context context;
    asio::ip::tcp::acceptor silent(context, {asio::ip::make_address("127.0.0.1"), 0});
    auto connection = dial(silent.local_endpoint().port(), ours, pin.predicate());
    auto started = startUntilTimerSleeps(connection);
    asio::ip::tcp::socket peer = silent.accept();
    // Only bounds a broken close: the read below ends with the end of the stream.
    timeval patience{20, 0};
    ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    started.cancel();
    auto failure = failureOf(started);
    ASSERT_NE(failure, nullptr);
    // The handshake had begun: the close decides the error.
    EXPECT_EQ(peerTLSErrorOf([&] { std::rethrow_exception(failure); }), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
    boost::system::error_code error;
    std::array<char, 4096> discarded;
    while (!error) peer.read_some(asio::buffer(discarded), error);
    EXPECT_EQ(error, asio::error::eof) << error.message();
}

TEST_F(PeerTLSDialDeadline, ARefusedDialWaitsAndFailsAtTheDeadlineWithTheRefusal) {
    auto connection = dial(vantely::testing::unusedLoopbackPort(), ours, pin.predicate());
    auto started = startUntilTimerSleeps(connection);
    waitUntil([&] { return connection->networkFailure().has_value(); }, "the refusal recorded");
    auto recorded = *connection->networkFailure();
    EXPECT_EQ(recorded.systemErrorCode, std::optional<std::int64_t>(ECONNREFUSED));
    EXPECT_EQ(connection->phase(), Phase::starting);

    virtualClock.advance(std::chrono::seconds(10));
    auto failure = failureOf(started);
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& refusal) {
        EXPECT_EQ(refusal.code(), boost::system::errc::connection_refused) << refusal.code().message();
    } catch (...) {
        ADD_FAILURE() << "start() failed otherwise than with the refusal";
    }
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_EQ(connection->networkFailure(), recorded);
}

}  // namespace
}  // namespace vantely::testing
