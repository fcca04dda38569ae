/*
 * Drives a loopback TCP channel over real kernel sockets while its timers run on a virtual clock.
 * A case aims a channel at a listening socket, runs its start, then accepts the far end as a plain
 * test socket and compares what both ends see. Failures are compared as PeerTLSError cases, and a
 * missing local port is the sign that a channel is not open. The cases that close a channel under
 * a pending operation share one check, which also counts the process's open sockets.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/OpenDescriptors.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Relay/LoopbackTCPChannel.hpp"
#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::TestSocket;

// For a socket accepted from a channel, the peer's port is the channel's own local port. The
// result is in host byte order.
std::uint16_t peerPortOf(const TestSocket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

class LoopbackTCPChannelTest : public ::testing::Test {
protected:
    // The constructor body runs after the members are built, so the loop already exists here, and
    // the reactor is open before a case takes its first socket count.
    LoopbackTCPChannelTest() { testing::openReactorOf(loop.executor()); }

    // The channel gets a fresh, unconnected socket; connecting is left to start, so a case can
    // look at the channel before that.
    std::shared_ptr<LoopbackTCPChannel> channelTo(std::uint16_t port) {
        LoopbackChannelOptions options;
        options.executor = loop.executor();
        options.clock = virtualClock.clock();
        return LoopbackTCPChannel::create(::socket(AF_INET, SOCK_STREAM, 0), port, std::move(options));
    }

    /// A started channel and the accepted far end.
    std::pair<std::shared_ptr<LoopbackTCPChannel>, TestSocket> connectedPair() {
        auto channel = channelTo(server.localPort());
        // Start can finish before anyone accepts, because the kernel completes the handshake for a
        // listening socket by itself.
        loop.run(channel->start());
        return {channel, testing::acceptOn(server)};
    }

    template <class T>
    std::optional<PeerTLSError> failureOf(const runtime::Task<T>& task) {
        // The wait happens inside the callback, so the task's exception is thrown where its case
        // can be read.
        return testing::failureCaseOf<PeerTLSError>([&] { loop.wait(task); });
    }

    /// Lets the loop's queue run dry of the steps already posted (one thread, so in order).
    void settle() {
        // One round is not enough, because a step may post another step. Each round queues an
        // empty step behind those already posted, so a chain of follow-up steps gets further with
        // each of the 32 rounds.
        for (int round = 0; round < 32; ++round) runtime::testing::runOn(loop.executor(), [] {});
    }

    runtime::VirtualClock virtualClock;
    // One thread is what makes settle work: with more, an empty step could finish while an earlier
    // one still runs.
    TestLoop loop{1};
    TestSocket server = testing::listenOnLoopback();
};

TEST_F(LoopbackTCPChannelTest, ConnectsAndCarriesBytesBothWays) {
    auto channel = channelTo(server.localPort());
    EXPECT_FALSE(channel->localPort()) << "no port before start";
    loop.run(channel->start());
    TestSocket peer = testing::acceptOn(server);
    // The port the channel reports is checked against the one the kernel shows to the far end.
    EXPECT_EQ(channel->localPort(), peerPortOf(peer));

    loop.run(channel->write(bytesOf("to the listener")));
    EXPECT_EQ(peer.receiveExactly(15), bytesOf("to the listener"));
    peer.sendAll(bytesOf("back"));
    EXPECT_EQ(loop.run(channel->read()), bytesOf("back"));

    channel->close();
    EXPECT_FALSE(channel->localPort()) << "no port after close";
}

TEST_F(LoopbackTCPChannelTest, WriteLargerThanTheSocketBuffersArrivesWholeAndInOrder) {
    auto [channel, peer] = connectedPair();
    constexpr std::size_t total = 8 * 1024 * 1024;
    Bytes sent = testing::patternChunk(0, total);
    // The write is spawned and not run to its end, because it cannot finish until the peer reads,
    // and that reading happens in the next statement of this same test.
    auto writing = runtime::spawn(loop.executor(), channel->write(sent));
    // Far more than both buffers hold: the write resumes from its offset many times.
    EXPECT_EQ(peer.receiveExactly(total), sent);
    loop.wait(writing);
}

TEST_F(LoopbackTCPChannelTest, PeerEndIsAnEmptyReadAndLeavesTheChannelOpen) {
    auto [channel, peer] = connectedPair();
    // The peer goes away with nothing left unread, so the channel sees an orderly end of stream
    // and not a connection error.
    peer.reset();
    EXPECT_EQ(loop.run(channel->read()), std::nullopt);
    EXPECT_TRUE(channel->localPort()) << "still open until closed";
}

TEST_F(LoopbackTCPChannelTest, NoListenerIsUnavailableAndASecondStartIsClosed) {
    auto channel = channelTo(testing::unusedLoopbackPort());
    EXPECT_EQ(failureOf(runtime::spawn(loop.executor(), channel->start())), PeerTLSError::unavailable);
    // A failed start uses the channel up: the second one is not another attempt to connect, or it
    // would report unavailable again.
    EXPECT_EQ(failureOf(runtime::spawn(loop.executor(), channel->start())), PeerTLSError::closed);
}

TEST_F(LoopbackTCPChannelTest, OperationsOutOfTurnFailClosedAndLeaveTheChannelAsItWas) {
    auto idle = channelTo(server.localPort());
    EXPECT_EQ(failureOf(runtime::spawn(loop.executor(), idle->read())), PeerTLSError::closed) << "read before start";
    EXPECT_EQ(failureOf(runtime::spawn(loop.executor(), idle->write(bytesOf("x")))), PeerTLSError::closed)
        << "write before start";

    auto [channel, peer] = connectedPair();
    auto first = runtime::spawn(loop.executor(), channel->read());
    // Lets the first read reach its wait, so the next one really overlaps it.
    settle();
    EXPECT_EQ(failureOf(runtime::spawn(loop.executor(), channel->read())), PeerTLSError::closed) << "second read";
    peer.sendAll(bytesOf("first"));
    EXPECT_EQ(loop.wait(first), bytesOf("first")) << "the waiting read is untouched";
}

class LoopbackTCPChannelCloseTest : public LoopbackTCPChannelTest {
protected:
    /// Starts each case's operation, closes the channel under it, and checks
    /// the outcome and that the socket was closed, once.
    void check(const std::function<runtime::Task<void>(std::shared_ptr<LoopbackTCPChannel>&)>& begin,
               std::uint16_t port, bool started) {
        // Taken before the channel's socket exists, so coming back to this number means that
        // socket is gone. Listeners made by the case are already included.
        std::size_t before = testing::openSocketCount();
        auto channel = channelTo(port);
        std::optional<TestSocket> peer;
        if (started) {
            loop.run(channel->start());
            peer.emplace(testing::acceptOn(server));
        }
        // The callback must return only once its operation is under way; otherwise the close would
        // come first and a different path would be tested.
        runtime::Task<void> waiting = begin(channel);
        channel->close();
        EXPECT_EQ(failureOf(waiting), PeerTLSError::closed);
        // The accepted end lives in this same process and is counted too, so it has to go before
        // the counts can match.
        peer.reset();
        waitUntil([&] { return testing::openSocketCount() == before; }, "the channel's socket to close");
        // A repeated close and the release of the test's reference must leave the count alone.
        // Settling first gives any cleanup they post the time to run.
        channel->close();
        channel.reset();
        settle();
        EXPECT_EQ(testing::openSocketCount(), before);
    }
};

TEST_F(LoopbackTCPChannelCloseTest, CloseDuringAConnectFailsTheStartClosed) {
    testing::SaturatedListener saturated;
    std::uint16_t port = saturated.listener.localPort();
    check(
        [&](std::shared_ptr<LoopbackTCPChannel>& channel) {
            auto starting = runtime::spawn(loop.executor(), channel->start());
            // Without this wait the close could overtake the start, and no connect would be
            // interrupted.
            waitUntil([&] { return testing::connectInProgressTo(port); }, "the connect to be under way");
            return starting;
        },
        port, false);
}

TEST_F(LoopbackTCPChannelCloseTest, CloseDuringAPendingReadFailsItClosed) {
    check(
        [&](std::shared_ptr<LoopbackTCPChannel>& channel) {
            // The read yields bytes while the shared check takes a task without a result, so a
            // small coroutine awaits the read and drops its value.
            auto reading = runtime::spawn(loop.executor(), [channel]() -> awaitable<void> {
                auto read = channel->read();
                co_await std::move(read);
            });
            settle();
            return reading;
        },
        server.localPort(), true);
}

TEST_F(LoopbackTCPChannelCloseTest, CloseDuringAPendingWriteFailsItClosed) {
    check(
        [&](std::shared_ptr<LoopbackTCPChannel>& channel) {
            // Nobody reads at the far end, so 8 << 20 = 8,388,608 bytes fill the socket buffers
            // and the write stays pending.
            auto writing = runtime::spawn(loop.executor(), channel->write(testing::patternChunk(0, 8 << 20)));
            settle();
            return writing;
        },
        server.localPort(), true);
}

TEST_F(LoopbackTCPChannelTest, CancellingAWaitingReadClosesTheChannel) {
    auto [channel, peer] = connectedPair();
    auto reading = runtime::spawn(loop.executor(), channel->read());
    settle();
    reading.cancel();
    // Cancellation ends the task as aborted and not with a PeerTLSError, yet it still closes the
    // whole channel, as the next two checks show.
    EXPECT_TRUE(runtime::testing::endsAborted(loop, reading));
    EXPECT_FALSE(channel->localPort()) << "closed";
    EXPECT_TRUE(peer.readsEnd());
}

TEST_F(LoopbackTCPChannelTest, AWriteFromAnAlreadyCancelledTaskFailsCancelledAndClosesTheChannel) {
    auto [channel, peer] = connectedPair();
    // Captured by name: clang 14 cannot capture a structured binding.
    auto writing = runtime::spawn(loop.executor(), [channel = channel]() -> awaitable<void> {
        auto token = co_await runtime::currentCancellation();
        // The task cancels itself before the write is made, so the write has to notice a
        // cancellation that is already there.
        token.cancel();
        auto write = channel->write(bytesOf("never"));
        co_await std::move(write);
    });
    EXPECT_TRUE(runtime::testing::endsAborted(loop, writing));
    EXPECT_FALSE(channel->localPort()) << "closed";
    EXPECT_TRUE(peer.readsEnd()) << "nothing was written";
}

TEST_F(LoopbackTCPChannelTest, AConnectThatNeverFinishesClosesTheChannelAtTheStartLimit) {
    testing::SaturatedListener saturated;
    auto channel = channelTo(saturated.listener.localPort());
    auto starting = runtime::spawn(loop.executor(), channel->start());
    // The clock may move only after the limit is asleep on it. An earlier advance would be lost,
    // since the deadline would then be reckoned from the later time.
    waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the start limit to be armed");
    virtualClock.advance(RelayChannelTimings::loopbackStartLimit);
    EXPECT_EQ(failureOf(starting), PeerTLSError::closed);
    EXPECT_EQ(failureOf(runtime::spawn(loop.executor(), channel->start())), PeerTLSError::closed);
}

TEST_F(LoopbackTCPChannelTest, ASocketThatCannotBeConfiguredIsClosedAndRefused) {
    // An eventfd is a valid descriptor but not a socket, so socket calls on it fail. Create takes
    // ownership even when it throws, which is why the descriptor must be closed afterwards.
    int notASocket = ::eventfd(0, 0);
    auto refused = testing::failureCaseOf<PeerTLSError>([&] {
        LoopbackChannelOptions options;
        options.executor = loop.executor();
        LoopbackTCPChannel::create(notASocket, std::nullopt, options);
    });
    EXPECT_EQ(refused, PeerTLSError::unavailable);
    // Cleared so that the EBADF below can only come from the fcntl call.
    errno = 0;
    EXPECT_EQ(::fcntl(notASocket, F_GETFD), -1) << "the descriptor was closed";
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vantely
