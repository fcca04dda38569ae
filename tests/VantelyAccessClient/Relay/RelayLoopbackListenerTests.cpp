/*
 * Runs a real loopback listener between a local TCP client and an in-memory relay pipe. The
 * listener owns the pipe's first end, and the tests play the relay's far side through the second,
 * so bytes cross the bridge in both directions. Each way a bridge can end is tried: the relay
 * finishing, the client leaving and the owner closing. Several tests compare the count of open
 * sockets with one taken before the listener existed, so they must drop their own client before
 * waiting for the old count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/Platform/Net/LoopbackPeerOwnerTesting.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/OpenDescriptors.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/VantelyAccessClient/Relay/RelayLoopbackTesting.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackListener.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::TestSocket;

class RelayLoopbackListenerTest : public ::testing::Test {
protected:
    // Runs before a test body takes its first socket count, so opening the reactor cannot shift
    // that count later.
    RelayLoopbackListenerTest() { testing::openReactorOf(loop.executor()); }

    std::shared_ptr<RelayLoopbackListener> makeListener() { return makeListener(relay.first()); }
    std::shared_ptr<RelayLoopbackListener> makeListener(OpaqueRelayStream wire) {
        LoopbackChannelOptions options;
        options.executor = loop.executor();
        return RelayLoopbackListener::create(std::move(wire), std::move(options));
    }

    std::optional<PeerTLSError> startFailure(const std::shared_ptr<RelayLoopbackListener>& listener) {
        return testing::failureCaseOf<PeerTLSError>([&] { loop.run(listener->start()); });
    }

    /// The relay's far end: what the bridge hands to the relay arrives here.
    std::optional<Bytes> receiveFromRelay() { return loop.run(relay.second().receive()); }

    // Declared before the pipe and so destroyed after it; listeners are locals of the tests and
    // release their references before either.
    TestLoop loop{2};
    testing::MemoryRelayPipe relay;
};

TEST_F(RelayLoopbackListenerTest, BridgesTheFirstClientBothWaysAndNeverASecond) {
    auto listener = makeListener();
    net::HostPortEndpoint endpoint = loop.run(listener->start());
    EXPECT_EQ(endpoint, (net::HostPortEndpoint{"127.0.0.1", listener->port()}));

    TestSocket client = testing::connectToLoopback(endpoint.port);
    client.sendAll(bytesOf("hello"));
    EXPECT_EQ(receiveFromRelay(), bytesOf("hello"));
    constexpr std::size_t total = 1 << 20;
    // Sending 1,048,576 bytes needs its own task while this thread drains the client: once the
    // pipe's queue and the socket buffers are full, a send waits for its reader.
    auto sending = runtime::spawn(loop.executor(), testing::sendPattern(relay.second(), total));
    EXPECT_EQ(client.receiveExactly(total), testing::patternChunk(0, total));
    loop.wait(sending);

    TestSocket second = testing::connectToLoopback(endpoint.port);
    // A negative descriptor means the connect failed.
    EXPECT_LT(second.fd(), 0) << "the listening socket is gone once one client is bridged";
    EXPECT_EQ(startFailure(listener), PeerTLSError::closed) << "started twice";
    listener->close();
}

TEST_F(RelayLoopbackListenerTest, ClosingANeverStartedListenerClosesItsSocketAndTheWire) {
    std::size_t before = testing::openSocketCount();
    auto listener = makeListener();
    // The socket is bound on creation, so the port is known without start(). It is kept here to
    // try connecting after the close.
    std::uint16_t port = listener->port();
    EXPECT_EQ(testing::openSocketCount(), before + 1);
    listener->close();
    // The descriptor may be released on the loop's threads after close() returns, so the count is
    // polled.
    waitUntil([&] { return testing::openSocketCount() == before; }, "the listening socket to close");
    EXPECT_LT(testing::connectToLoopback(port).fd(), 0);
    EXPECT_TRUE(relay.isClosed());
    EXPECT_EQ(startFailure(listener), PeerTLSError::closed) << "start after close";
}

TEST_F(RelayLoopbackListenerTest, TheRelayEndingClosesTheConnectionAndTheListener) {
    std::size_t before = testing::openSocketCount();
    auto listener = makeListener();
    net::HostPortEndpoint endpoint = loop.run(listener->start());
    TestSocket client = testing::connectToLoopback(endpoint.port);
    client.sendAll(bytesOf("up"));
    EXPECT_EQ(receiveFromRelay(), bytesOf("up"));

    // Finishing only ends the stream and leaves isClosed() false. The later wait for isClosed()
    // therefore shows that the bridge itself closed the wire.
    loop.run(relay.second().finishWrites());
    EXPECT_TRUE(client.readsEnd()) << "the loopback connection was closed";
    // The client's own descriptor is in the count too, so it has to go before the count can return
    // to `before`.
    client.reset();
    waitUntil([&] { return testing::openSocketCount() == before && relay.isClosed(); },
              "every socket of the bridge and the wire to close");
    EXPECT_EQ(startFailure(listener), PeerTLSError::closed) << "the listener closed itself";
}

TEST_F(RelayLoopbackListenerTest, TheLocalClientEndingClosesTheWire) {
    auto listener = makeListener();
    net::HostPortEndpoint endpoint = loop.run(listener->start());
    TestSocket client = testing::connectToLoopback(endpoint.port);
    client.sendAll(bytesOf("bye"));
    EXPECT_EQ(receiveFromRelay(), bytesOf("bye"));
    client.reset();
    waitUntil([&] { return relay.isClosed(); }, "the wire to close");
}

TEST_F(RelayLoopbackListenerTest, ClosingWhileBridgingEndsTheBridgeTheClientAndTheWire) {
    std::size_t before = testing::openSocketCount();
    // Every copy of the wire holds the token: once it expires, no task of the bridge is left holding the wire.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> wireHeld = token;
    OpaqueRelayStream wire = relay.first();
    // The new close copies the old one, then takes the token, leaving the test with just the weak
    // pointer. Streams made by relay.first() or second() carry no token, so the fixture's pipe
    // does not keep it alive.
    wire.close = [close = wire.close, token = std::move(token)] { close(); };
    // Moved, not copied, so the test does not hold on to the wrapped close itself.
    auto listener = makeListener(std::move(wire));
    net::HostPortEndpoint endpoint = loop.run(listener->start());
    TestSocket client = testing::connectToLoopback(endpoint.port);
    client.sendAll(bytesOf("live"));
    EXPECT_EQ(receiveFromRelay(), bytesOf("live"));

    // Both directions of the bridge are waiting when the owner closes.
    listener->close();
    EXPECT_TRUE(client.readsEnd()) << "the loopback connection was closed";
    EXPECT_TRUE(relay.isClosed());
    // A clean end would return an empty optional here instead of throwing.
    EXPECT_EQ(testing::failureCaseOf<PeerTLSError>([&] { receiveFromRelay(); }), PeerTLSError::closed)
        << "the relay's far end sees the wire broken, not a clean end";
    // Closing again has to be harmless, as an owner may close a bridge that has already ended.
    listener->close();
    EXPECT_EQ(startFailure(listener), PeerTLSError::closed) << "start after close";

    client.reset();
    // Gives up the test's own reference, which could otherwise keep the wire and its token alive.
    listener.reset();
    waitUntil([&] { return testing::openSocketCount() == before && wireHeld.expired(); },
              "every socket of the bridge to close and the bridge to let the wire go");
}

TEST_F(RelayLoopbackListenerTest, AnotherUsersClientIsRefusedAndOursIsBridged) {
    if (!testing::canRunAsStranger()) GTEST_SKIP() << "switching to another user needs root";
    auto listener = makeListener();
    net::HostPortEndpoint endpoint = loop.run(listener->start());
    // The stranger connects first on purpose: since a listener bridges a single client, refusing
    // this one must not use up that place.
    testing::StrangerClient stranger(endpoint.port, "stranger");
    TestSocket client = testing::connectToLoopback(endpoint.port);
    // Stops the test here on failure, since the steps below need a connected client.
    ASSERT_GE(client.fd(), 0) << "the listener still listens after the stranger";
    client.sendAll(bytesOf("ours"));
    EXPECT_EQ(receiveFromRelay(), bytesOf("ours")) << "nothing of the stranger reached the relay";
    // Refused means closed at once, not left hanging on an accepted socket.
    stranger.awaitConnectionEnd();
    listener->close();
}

}  // namespace
}  // namespace vantely
