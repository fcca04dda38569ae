/*
 * Connects QUIC endpoints to each other inside one process and checks how they carry bytes, refuse
 * misuse and shut down. Most tests build a host and a controller generation, let a QUICBridgePump
 * move datagrams between them, and get both stream ends from join(). One test does without
 * generations and pump and sends real datagrams over [::1] through LoopbackRelay. Calls that have
 * to overlap or are expected to fail are spawned as tasks, and their failures are reduced to a
 * PeerTLSError for comparison. Where a pump is used it is declared after both generations, so it
 * is destroyed before the objects it works on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <optional>
#include <thread>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/QUIC/QUICUDPPath.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/QUICBridgePump.hpp"
#include "tests/support/OpenDescriptors.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;

// Rethrows the stored exception, because an exception_ptr gives no other access to its type. A
// null pointer throws nothing and a foreign exception is swallowed; both give nullopt, so a
// comparison with an expected code fails as an ordinary check instead of ending the test with an
// exception.
std::optional<PeerTLSError> peerTLSErrorOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const PeerTLSFailure& error) {
        return error.code();
    } catch (...) {
    }
    return std::nullopt;
}

/// A UDP relay on [::1] in front of a QUIC listener: whatever a client sends
/// goes to the listener, whatever the listener sends goes to every client
/// (each client's engine ignores what is not its own). So two clients can
/// reach one listener from its one permitted source.
class LoopbackRelay : public std::enable_shared_from_this<LoopbackRelay> {
public:
    // The socket runs on a strand of its own, and start(), stop() and the receive handlers all
    // execute there, so the members need no lock. Port 0 lets the kernel pick a free port; the
    // socket is bound here, so port() has an answer before start().
    explicit LoopbackRelay(const asio::any_io_executor& executor)
        : socket_(asio::make_strand(executor), {asio::ip::address_v6::loopback(), 0}) {}
    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    // The relay is told the listener's port late because the listener's path needs the relay's
    // port first. Datagrams that arrive earlier wait in the socket's kernel buffer until receive()
    // runs.
    void start(std::uint16_t listenerPort) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), listenerPort] {
            self->listener_ = {asio::ip::address_v6::loopback(), listenerPort};
            self->receive();
        });
    }
    // Closing the socket aborts the pending receive, whose handler then returns without starting
    // another. That releases the reference the handler held, so the relay can be destroyed.
    void stop() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

private:
    // One receive is outstanding at a time, and the next one starts after relay() has finished
    // with buffer_ and source_. The captured self keeps the relay alive while a receive is
    // pending.
    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), source_, [self = shared_from_this()](
                                                                     const boost::system::error_code& error,
                                                                     std::size_t length) {
            // The is_open() check covers a receive that had already completed when stop() closed
            // the socket: its handler carries no abort error, yet must not start another receive.
            if (error == asio::error::operation_aborted || !self->socket_.is_open()) return;
            // Any other error skips the forwarding but keeps the loop going, since one failed
            // receive says nothing about the next datagram.
            if (!error) self->relay(length);
            self->receive();
        });
    }
    // The source address decides the direction: a datagram from listener_ is copied to the known
    // clients, and one from elsewhere counts as a client's and goes to the listener.
    void relay(std::size_t length) {
        boost::system::error_code ignored;
        auto datagram = asio::buffer(buffer_.data(), length);
        if (source_ == listener_) {
            // A send error is ignored like a lost datagram, which QUIC has to cope with anyway. A
            // client whose socket is gone can therefore stay in the list without disturbing the
            // others.
            for (const auto& client : clients_) socket_.send_to(datagram, client, 0, ignored);
            return;
        }
        // A client is remembered at its first datagram; it has to speak before the listener has
        // anything to answer. Without the lookup it would be listed once per datagram and get each
        // reply many times over.
        if (std::find(clients_.begin(), clients_.end(), source_) == clients_.end()) clients_.push_back(source_);
        socket_.send_to(datagram, listener_, 0, ignored);
    }

    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint listener_;
    asio::ip::udp::endpoint source_;
    std::vector<asio::ip::udp::endpoint> clients_;
    // Holds one datagram at a time. A datagram longer than 2048 bytes would not pass whole.
    std::array<std::uint8_t, 2048> buffer_{};
};

// Holds the loop that runs the tasks and one key pair per side. gtest builds a new fixture object
// for each test, so the keys are fresh each time. Each side passes its own identity and pins the
// other side's public key, which is why both identities live here.
class TraversalQUICTest : public ::testing::Test {
protected:
    /// A socket on [::1] that talks to [::1]:`port` only.
    std::shared_ptr<net::QUICUDPPath> udpPath(std::uint16_t port) {
        return std::make_shared<net::QUICUDPPath>(loop.executor(), port);
    }

    // The two ends of one stream: what is sent on one comes out of receive() on the other.
    struct Joined {
        OpaqueRelayStream host;
        OpaqueRelayStream controller;
    };

    /// Listens, connects through the pump and lets the controller's opener
    /// bring the host's stream out.
    Joined join(TraversalQUICGeneration& host, TraversalQUICGeneration& controller) {
        loop.run(host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
        // Spawned rather than run, because waiting here would block on a stream that cannot appear
        // until the steps below have connected and sent the opener.
        auto accepting = runtime::spawn(loop.executor(), host.quic->accepted());
        OpaqueRelayStream controllerStream =
            loop.run(controller.quic->connect(controller.link, controllerIdentity, hostIdentity.publicKey()));
        // Opening a QUIC stream puts nothing on the wire by itself; the peer learns of the stream
        // from its first byte.
        loop.run(controllerStream.send(Bytes{0x00}));
        OpaqueRelayStream hostStream = loop.wait(accepting);
        // Reading the opener here keeps it out of the digests that transferBothWays() compares
        // later.
        auto opener = loop.run(hostStream.receive());
        EXPECT_EQ(opener, std::optional<Bytes>(Bytes{0x00}));
        return {hostStream, controllerStream};
    }

    /// Sends `total` bytes each way at once and checks both digests.
    void transferBothWays(const Joined& joined, std::uint64_t total) {
        // The four tasks are spawned before the first wait, so both directions overlap. Each
        // receiver has to run beside its sender: with QUIC flow control a sender stalls once its
        // credit is used up, and reading at the other end is what renews it.
        auto up = runtime::spawn(loop.executor(), sendPattern(joined.controller, total));
        auto upReceived = runtime::spawn(loop.executor(), receiveDigest(joined.host, total));
        auto down = runtime::spawn(loop.executor(), sendPattern(joined.host, total));
        auto downReceived = runtime::spawn(loop.executor(), receiveDigest(joined.controller, total));
        // Sets the sender's digest against the receiver's, so a missing or altered byte shows up
        // as a mismatch.
        EXPECT_EQ(loop.wait(up), loop.wait(upReceived));
        EXPECT_EQ(loop.wait(down), loop.wait(downReceived));
    }

    TestLoop loop;
    PeerTLSIdentity hostIdentity{crypto::P256PrivateKey::generate()};
    PeerTLSIdentity controllerIdentity{crypto::P256PrivateKey::generate()};
};

struct FaultCase {
    const char* name;
    PumpFaults faults;
};

// gtest finds this by argument-dependent lookup and prints the case's name. Without it a failure
// message would show the struct as raw bytes.
void PrintTo(const FaultCase& faultCase, std::ostream* out) { *out << faultCase.name; }

class TraversalQUICTransferTest : public TraversalQUICTest, public ::testing::WithParamInterface<FaultCase> {};

// Runs the same transfer once per fault case. The total is 4,194,304 bytes each way; at 1,400
// bytes a datagram, for example, that makes about 3,000 datagrams per direction for the faults to
// act on.
TEST_P(TraversalQUICTransferTest, CarriesBytesExactlyBothWaysThroughTheLinks) {
    TraversalQUICGeneration host(1, loop.executor());
    TraversalQUICGeneration controller(1, loop.executor());
    QUICBridgePump pump(loop.executor(), host, controller, GetParam().faults);
    Joined joined = join(host, controller);
    transferBothWays(joined, 4 * 1024 * 1024);
    // Without this check a loss case could pass although no datagram was dropped, and recovery
    // would go untested.
    if (GetParam().faults.dropEvery != 0) {
        EXPECT_GT(pump.dropped(), 0u);
    }
    host.lifetime->close();
    controller.lifetime->close();
}

// The last argument turns a case's name into the test's suffix, as in "reordered". gtest accepts
// only letters, digits and underscores there, hence names without spaces, and they have to differ
// from each other.
INSTANTIATE_TEST_SUITE_P(Faults, TraversalQUICTransferTest,
                         ::testing::Values(FaultCase{"clean", {}}, FaultCase{"onePercentLoss", {100, 0, 0}},
                                           FaultCase{"reordered", {0, 7, 0}}, FaultCase{"lossAndReorder", {50, 9, 0}},
                                           FaultCase{"garbageInside", {0, 0, 23}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reverses the order used by join(): the connect and the opener are finished before accepted() is
// called. Delivery to the host still runs in the background, so the stream may also arrive during
// the call; the test has to hold either way.
TEST_F(TraversalQUICTest, AcceptedReturnsTheStreamAlsoWhenItArrivedBeforeTheCall) {
    TraversalQUICGeneration host(1, loop.executor());
    TraversalQUICGeneration controller(1, loop.executor());
    QUICBridgePump pump(loop.executor(), host, controller);
    loop.run(host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    OpaqueRelayStream controllerStream =
        loop.run(controller.quic->connect(controller.link, controllerIdentity, hostIdentity.publicKey()));
    loop.run(controllerStream.send(Bytes{0x00}));
    // Most often the stream is adopted by now and handed out without waiting.
    OpaqueRelayStream hostStream = loop.run(host.quic->accepted());
    EXPECT_EQ(loop.run(hostStream.receive()), std::optional<Bytes>(Bytes{0x00}));
    transferBothWays({hostStream, controllerStream}, 65536);
    host.lifetime->close();
    controller.lifetime->close();
}

// The controller pins a stranger's key while the host presents its own, so the mismatch lies on
// the controller's side. The host pinned the right key and learns of the failure through the end
// of the connection.
TEST_F(TraversalQUICTest, AWrongPinnedKeyFailsTheStartAtBothEnds) {
    TraversalQUICGeneration host(1, loop.executor());
    TraversalQUICGeneration controller(1, loop.executor());
    QUICBridgePump pump(loop.executor(), host, controller);
    PeerTLSIdentity stranger{crypto::P256PrivateKey::generate()};
    loop.run(host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    auto accepting = runtime::spawn(loop.executor(), host.quic->accepted());

    auto connecting = runtime::spawn(
        loop.executor(), controller.quic->connect(controller.link, controllerIdentity, stranger.publicKey()));
    // Any failure will do here, as the exact exception of a refused handshake is left open. The
    // host's side is held to PeerTLSError::closed.
    EXPECT_NE(runtime::testing::failureOf(loop, connecting), nullptr);
    // The refused handshake ends the host's only connection, which closes its carrier.
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, accepting)), PeerTLSError::closed);
    host.lifetime->close();
    controller.lifetime->close();
}

TEST_F(TraversalQUICTest, CloseWhileAcceptedWaitsFailsItAndEveryLaterCall) {
    TraversalQUICGeneration host(1, loop.executor());
    loop.run(host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    auto accepting = runtime::spawn(loop.executor(), host.quic->accepted());
    auto second = runtime::spawn(loop.executor(), host.quic->accepted());
    // Of two concurrent waiters one is refused at once; which one depends on scheduling.
    waitUntil([&] { return accepting.isFinished() || second.isFinished(); }, "one accepted() refused");
    // The refusal seen above proves that both calls have been entered, so close() meets a call
    // that really waits and not a task that has yet to start. Both are expected to end with the
    // same code, so the test need not know which one was refused.
    host.quic->close();
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, accepting)), PeerTLSError::closed);
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, second)), PeerTLSError::closed);

    auto later = runtime::spawn(loop.executor(), host.quic->accepted());
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, later)), PeerTLSError::closed);
    auto listening = runtime::spawn(loop.executor(),
                                    host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, listening)), PeerTLSError::closed);
    // Closing again, and closing the lifetime after that, must be possible without an exception.
    host.quic->close();
    host.lifetime->close();
}

// A listening carrier cannot be told to listen again, and one whose lifetime has closed cannot
// connect. No pump runs here, so neither refusal can depend on datagrams from another endpoint.
TEST_F(TraversalQUICTest, ASecondListenAndAConnectOnAClosedCarrierAreRefused) {
    TraversalQUICGeneration host(1, loop.executor());
    loop.run(host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    auto again = runtime::spawn(loop.executor(),
                                host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, again)), PeerTLSError::closed);

    TraversalQUICGeneration controller(1, loop.executor());
    // Only the lifetime is closed; the refusal below shows that this reaches the QUIC object as
    // well.
    controller.lifetime->close();
    auto connecting = runtime::spawn(
        loop.executor(), controller.quic->connect(controller.link, controllerIdentity, hostIdentity.publicKey()));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, connecting)), PeerTLSError::closed);
    host.lifetime->close();
}

TEST_F(TraversalQUICTest, CancellingTheWaitingAcceptedClosesTheCarrier) {
    TraversalQUICGeneration host(1, loop.executor());
    loop.run(host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    // Of two waiters one is refused at once, so the other one surely waits.
    auto first = runtime::spawn(loop.executor(), host.quic->accepted());
    auto second = runtime::spawn(loop.executor(), host.quic->accepted());
    waitUntil([&] { return first.isFinished() || second.isFinished(); }, "one accepted() refused");
    // The finished task is the refused one, so the other holds the wait and is the one to cancel.
    auto waiting = first.isFinished() ? second : first;
    waiting.cancel();
    // The cancelled call has to end as aborted, unlike a call ended by close(), which reports
    // PeerTLSError::closed.
    EXPECT_TRUE(runtime::testing::endsAborted(loop, waiting));
    auto connecting = runtime::spawn(
        loop.executor(), host.quic->connect(host.link, controllerIdentity, hostIdentity.publicKey()));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, connecting)), PeerTLSError::closed);
    host.lifetime->close();
}

// Closing one end of the stream must take its whole carrier down. The test looks for this in three
// places: the host's own receive, the controller's receive, and a new listen() on the host.
TEST_F(TraversalQUICTest, TheStreamRecordClosesTheWholeCarrierAndThePeerSeesTheEnd) {
    TraversalQUICGeneration host(1, loop.executor());
    TraversalQUICGeneration controller(1, loop.executor());
    QUICBridgePump pump(loop.executor(), host, controller);
    Joined joined = join(host, controller);
    // Ends the host's direction in order before the close. Whether the controller still sees that
    // clean end or the close overtakes it is open, which is why both outcomes are accepted below.
    loop.run(joined.host.finishWrites());
    joined.host.close();

    auto hostReceive = runtime::spawn(loop.executor(), joined.host.receive());
    EXPECT_NE(runtime::testing::failureOf(loop, hostReceive), nullptr);
    // The controller hears the close: its stream ends or fails, never hangs.
    auto controllerReceive = runtime::spawn(loop.executor(), joined.controller.receive());
    // nullopt is the clean end of the stream and an exception is the close. What fails the test is
    // a receive that returns bytes, as the host sent none.
    try {
        EXPECT_EQ(loop.wait(controllerReceive), std::nullopt);
    } catch (...) {
    }
    auto listening = runtime::spawn(loop.executor(),
                                    host.quic->listen(hostIdentity, controllerIdentity.publicKey(), host.link));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, listening)), PeerTLSError::closed);
    host.lifetime->close();
    controller.lifetime->close();
}

// The refusal must not touch the connection that already runs, so the transfer comes after the
// refused call and not before it.
TEST_F(TraversalQUICTest, ASecondConnectAfterTheFirstIsRefused) {
    TraversalQUICGeneration host(1, loop.executor());
    TraversalQUICGeneration controller(1, loop.executor());
    QUICBridgePump pump(loop.executor(), host, controller);
    Joined joined = join(host, controller);
    auto again = runtime::spawn(
        loop.executor(), controller.quic->connect(controller.link, controllerIdentity, hostIdentity.publicKey()));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, again)), PeerTLSError::closed);
    transferBothWays(joined, 65536);
    host.lifetime->close();
    controller.lifetime->close();
}

TEST_F(TraversalQUICTest, ASecondConnectionAtTheListenerGoesUnansweredAndTheFirstKeepsWorking) {
    auto host = TraversalQUIC::make(loop.executor());
    auto relay = std::make_shared<LoopbackRelay>(loop.executor());
    // The two sides need each other's port. The relay is bound already, so the listener's path can
    // be limited to its port; the relay then learns the listener's port through start().
    auto listening = udpPath(relay->port());
    loop.run(host->listen(hostIdentity, controllerIdentity.publicKey(), listening));
    std::uint16_t port = listening->localEndpoint().port();
    relay->start(port);
    auto accepting = runtime::spawn(loop.executor(), host->accepted());
    auto first = TraversalQUIC::make(loop.executor());
    OpaqueRelayStream controllerStream =
        loop.run(first->connect(udpPath(relay->port()), controllerIdentity, hostIdentity.publicKey()));
    // The same steps as in join(): the opener makes the stream visible to the host, and reading it
    // keeps it out of the digests.
    loop.run(controllerStream.send(Bytes{0x00}));
    OpaqueRelayStream hostStream = loop.wait(accepting);
    loop.run(hostStream.receive());

    // Through the relay, from the listener's permitted source.
    auto second = TraversalQUIC::make(loop.executor());
    auto secondConnect =
        runtime::spawn(loop.executor(), second->connect(udpPath(relay->port()), controllerIdentity, hostIdentity.publicKey()));
    // Straight at the listener, from a source the kernel drops.
    auto stray = TraversalQUIC::make(loop.executor());
    auto strayConnect =
        runtime::spawn(loop.executor(), stray->connect(udpPath(port), controllerIdentity, hostIdentity.publicKey()));
    // Both extra connects may be sending during this transfer. The relay also copies the
    // listener's datagrams to the second client, so the first connection has to work amid this
    // extra traffic.
    transferBothWays({hostStream, controllerStream}, 1024 * 1024);

    // Neither ever completes a handshake: cancelled here, or past its limit.
    secondConnect.cancel();
    strayConnect.cancel();
    EXPECT_NE(runtime::testing::failureOf(loop, secondConnect), nullptr);
    EXPECT_NE(runtime::testing::failureOf(loop, strayConnect), nullptr);
    // Repeats the transfer once both attempts have ended, since their teardown must not disturb
    // the first connection either.
    transferBothWays({hostStream, controllerStream}, 65536);
    for (const auto& quic : {host, first, second, stray}) quic->close();
    // Needed because the pending receive holds a reference to the relay: letting the local pointer
    // go would not close the socket.
    relay->stop();
}

// Runs epochs 1 and 2 in turn on the same loop and with the same identities. Each gets new
// generations and a new pump, so the second pass shows that the closed first one leaves nothing
// behind that blocks it.
TEST_F(TraversalQUICTest, ALaterGenerationWorksAfterAnEarlierOneClosed) {
    for (std::uint64_t epoch = 1; epoch <= 2; ++epoch) {
        TraversalQUICGeneration host(epoch, loop.executor());
        TraversalQUICGeneration controller(epoch, loop.executor());
        QUICBridgePump pump(loop.executor(), host, controller);
        Joined joined = join(host, controller);
        transferBothWays(joined, 65536);
        host.lifetime->close();
        controller.lifetime->close();
    }
}

// Compares the process's open sockets after one full cycle with those after another. If each cycle
// left one socket open, the count would stay above the baseline and the wait at the end would not
// be met.
TEST_F(TraversalQUICTest, ClosingAGenerationReleasesEverySocket) {
    auto cycle = [&] {
        TraversalQUICGeneration host(1, loop.executor());
        TraversalQUICGeneration controller(1, loop.executor());
        QUICBridgePump pump(loop.executor(), host, controller);
        Joined joined = join(host, controller);
        transferBothWays(joined, 65536);
        host.lifetime->close();
        controller.lifetime->close();
    };
    // The first cycle also opens what the process keeps (route lookups, say).
    cycle();
    // The first cycle's sockets close in the background too. A baseline taken too early would
    // still count them, come out too high and let a leak in the second cycle pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t before = openSocketCount();
    cycle();
    // Sockets close on their strands once the tasks that hold them notice.
    waitUntil([&] { return openSocketCount() <= before; }, "sockets closed");
    EXPECT_LE(openSocketCount(), before);
}

// Adding a closer to a lifetime that is already closed must not throw, and the carrier must be
// closed although nothing was started on it before.
TEST_F(TraversalQUICTest, ALifetimeClosedBeforeTheClosersStillClosesQUICAndTheLink) {
    TraversalQUICGeneration generation(1, loop.executor());
    generation.lifetime->close();
    generation.lifetime->addCloser([] {});
    auto listening = runtime::spawn(
        loop.executor(),
        generation.quic->listen(hostIdentity, controllerIdentity.publicKey(), generation.link));
    EXPECT_EQ(peerTLSErrorOf(runtime::testing::failureOf(loop, listening)), PeerTLSError::closed);
}

}  // namespace
}  // namespace vantely::testing
