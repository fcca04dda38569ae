/*
 * Checks how a ready PeerTLSConnection passes bytes between its callers and the transport. A test
 * spawns a read or write, waits until the fake transport is receiving or sending, and then
 * completes that operation with bytes, an end of stream or an error. A second read is turned away
 * alone, whereas a second write closes the connection. Writes also pass a permit and, towards
 * loopback peers, wait for space in the send buffer before the transport sees them. The last tests
 * reach the same connection through its gateway view.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSTesting.hpp"
#include "tests/VantelyAccessClient/Transport/AdmissionOnVirtualClock.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Phase = PeerTLSConnection::Phase;

// Stands for a connection lost during a transfer. Callers do not see this code: reads and writes
// report it as PeerTLSError::closed.
boost::system::error_code reset() { return {ECONNRESET, boost::system::system_category()}; }

class Transfer : public ConnectionFixture {
protected:
    // Tests begin with an established connection. SendSpace relies on this starting whatever
    // transport and connection the members hold at that moment.
    void SetUp() override { startReady(connection, *transport); }

    // The task holds its own shared pointer to the connection, so the connection lives at least as
    // long as the read.
    runtime::Task<std::optional<Bytes>> spawnRead(std::size_t maximum = 4096) {
        return runtime::spawn(loop.executor(), [peer = connection, maximum]() { return peer->read(maximum); });
    }
    runtime::Task<void> spawnWrite(Bytes bytes, GatewayWritePermit permit = GatewayWritePermit::unrestricted(),
                                   std::shared_ptr<PeerTLSConnection> peer = nullptr) {
        // Null selects the fixture's connection; a default argument cannot name a member.
        if (!peer) peer = connection;
        return runtime::spawn(loop.executor(),
                              [peer, bytes, permit]() { return peer->write(bytes, permit); });
    }
};

TEST_F(Transfer, AReadReturnsWhatHasArrived) {
    auto reading = spawnRead(4096);
    // The transport must have a receive pending before the test can complete it.
    waitUntil([&] { return transport->receiving(); });
    EXPECT_EQ(transport->receiveMaximum(), 4096u);
    transport->completeReceive(Bytes(10, 7));
    EXPECT_EQ(loop.wait(reading), Bytes(10, 7));
}

TEST_F(Transfer, ASecondReadFailsAloneAndTheFirstGoesOn) {
    auto first = spawnRead();
    waitUntil([&] { return transport->receiving(); });
    // Only the newcomer fails. The first read keeps its place and gets the bytes that arrive
    // afterwards.
    EXPECT_EQ(peerTLSFailureOf(spawnRead()), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::ready);
    transport->completeReceive(Bytes{1, 2});
    EXPECT_EQ(loop.wait(first), (Bytes{1, 2}));
}

TEST_F(Transfer, TheEndOfTheStreamReadsAsNothingAndKeepsTheConnection) {
    auto reading = spawnRead();
    waitUntil([&] { return transport->receiving(); });
    // No bytes together with the end flag is an orderly end: the read gives nullopt, which is no
    // error, and the phase stays ready.
    transport->completeReceive(std::nullopt, true);
    EXPECT_EQ(loop.wait(reading), std::nullopt);
    EXPECT_EQ(connection->phase(), Phase::ready);
}

TEST_F(Transfer, BytesWithTheEndOfTheStreamAreReturned) {
    auto reading = spawnRead();
    waitUntil([&] { return transport->receiving(); });
    transport->completeReceive(Bytes{9}, true);
    EXPECT_EQ(loop.wait(reading), Bytes{9});
}

TEST_F(Transfer, AnEmptyReceiveIsAnAdapterViolationAndCloses) {
    // Both forms of nothing are tried, no value and a value of zero bytes. Without the end flag
    // neither may pass as an end of stream, so the read fails with a GatewayFailure.
    for (std::optional<Bytes> nothing : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
        auto over = fakeTransport();
        auto peer = wrap(over);
        startReady(peer, *over);
        auto reading = runtime::spawn(loop.executor(), [peer]() { return peer->read(16); });
        waitUntil([&] { return over->receiving(); });
        over->completeReceive(nothing, false);
        try {
            loop.wait(reading);
            ADD_FAILURE() << "read succeeded";
        } catch (const GatewayFailure& failure) {
            EXPECT_EQ(failure.code(), GatewayError::adapterViolation);
        }
        EXPECT_EQ(peer->phase(), Phase::closed);
    }
}

TEST_F(Transfer, AReceiveErrorFailsTheReadAndCloses) {
    auto reading = spawnRead();
    waitUntil([&] { return transport->receiving(); });
    transport->completeReceive(std::nullopt, false, reset());
    EXPECT_EQ(peerTLSFailureOf(reading), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(Transfer, AReadWaitingWhileTheDeadlineMovesIntoThePastFails) {
    auto reading = spawnRead();
    waitUntil([&] { return transport->receiving(); });
    virtualClock.advance(1s);
    // The clock stands at 1 s, so this deadline has passed at once; the close it causes is what
    // fails the pending read.
    connection->setDeadline(runtime::ContinuousInstant(1s));
    EXPECT_EQ(peerTLSFailureOf(reading), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(Transfer, CancellingAWaitingReadClosesTheConnection) {
    auto reading = spawnRead();
    waitUntil([&] { return transport->receiving(); });
    reading.cancel();
    // Only the failure is fixed here, not its kind; the closed phase below is the firm result.
    EXPECT_TRUE(failureOf(reading));
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(Transfer, AWriteReturnsOnceTheNetworkTookTheBytes) {
    auto writing = spawnWrite(Bytes{1, 2, 3});
    waitUntil([&] { return transport->sending(); });
    EXPECT_EQ(transport->sent(), std::vector<Bytes>{(Bytes{1, 2, 3})});
    // The bytes have been handed over, but the write stays pending until the transport reports
    // completion.
    EXPECT_FALSE(writing.isFinished());
    transport->completeSend();
    loop.wait(writing);
    EXPECT_EQ(connection->phase(), Phase::ready);
}

// Stricter than for reads: overlapping writes end the connection, and both callers learn of it.
TEST_F(Transfer, ASecondWriteClosesTheConnectionAndFailsBoth) {
    auto first = spawnWrite(Bytes{1});
    waitUntil([&] { return transport->sending(); });
    auto second = spawnWrite(Bytes{2});
    EXPECT_EQ(peerTLSFailureOf(second), PeerTLSError::closed);
    EXPECT_EQ(peerTLSFailureOf(first), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
    // Only the first write's bytes reached the transport; the second was stopped before its own
    // were handed over.
    EXPECT_EQ(transport->sent().size(), 1u);
}

TEST_F(Transfer, ASendErrorFailsTheWriteAndCloses) {
    auto writing = spawnWrite(Bytes{1});
    waitUntil([&] { return transport->sending(); });
    transport->completeSend(reset());
    EXPECT_EQ(peerTLSFailureOf(writing), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(Transfer, AnOpenAdmissionLetsTheBytesThrough) {
    testing::AdmissionOnVirtualClock session;
    auto writing = spawnWrite(Bytes{5}, GatewayWritePermit::admittedBy(session.admission));
    // Reaching the transport shows that the open admission let the write pass; the rest is an
    // ordinary send.
    waitUntil([&] { return transport->sending(); });
    transport->completeSend();
    loop.wait(writing);
    EXPECT_EQ(transport->sent(), std::vector<Bytes>{Bytes{5}});
}

TEST_F(Transfer, AWriteThroughAClosedAdmissionSendsNothingAndCloses) {
    // Closed beforehand, or closed by the write's own check at the deadline:
    // either way the admission's close action has run exactly once.
    for (bool closedBeforehand : {true, false}) {
        auto over = fakeTransport();
        auto peer = wrap(over);
        startReady(peer, *over);
        testing::AdmissionOnVirtualClock session;
        if (closedBeforehand)
            session.admission->close();
        else
            session.expire();
        auto writing = spawnWrite(Bytes{5}, GatewayWritePermit::admittedBy(session.admission), peer);
        EXPECT_EQ(peerTLSFailureOf(writing), PeerTLSError::closed);
        // The permit is checked before the transport is involved, so not one byte leaves after the
        // admission has closed.
        EXPECT_TRUE(over->sent().empty());
        EXPECT_EQ(peer->phase(), Phase::closed);
        EXPECT_EQ(*session.closeActions, 1);
    }
}

TEST_F(Transfer, ReadsAndWritesOnAConnectionNotReadyFail) {
    auto fresh = wrap(fakeTransport());
    EXPECT_EQ(peerTLSFailureOf(runtime::spawn(loop.executor(), [fresh]() { return fresh->read(1); })),
              PeerTLSError::closed);
    // A second unstarted connection, so that the write does not meet one the failed read has
    // already affected.
    auto other = wrap(fakeTransport());
    EXPECT_EQ(peerTLSFailureOf(spawnWrite(Bytes{1}, GatewayWritePermit::unrestricted(), other)),
              PeerTLSError::closed);
    EXPECT_EQ(other->phase(), Phase::closed);
}

// Send space towards peers on this machine

struct HoldCase {
    const char* label;
    const char* host;
    // Whether a write to this host has to wait while the send buffer is over the limit.
    bool held;
};

class SendSpace : public Transfer, public ::testing::WithParamInterface<HoldCase> {
protected:
    void SetUp() override {
        // The host has to be in place before the base SetUp starts the connection, so transport
        // and connection are replaced first.
        transport = fakeTransport(wiredPathTo(GetParam().host));
        connection = wrap(transport);
        Transfer::SetUp();
    }
};

TEST_P(SendSpace, WritesToALoopbackPeerWaitWhileItsSendBufferIsFull) {
    // One above the limit is the smallest value that holds a write; at the limit itself it may go,
    // as the drained value below shows.
    transport->setCounters(net::TransportBufferCounters{0, PeerTLSConnection::loopbackSendBufferLimit + 1});
    auto writing = spawnWrite(Bytes{1});
    if (!GetParam().held) {
        waitUntil([&] { return transport->sending(); }, "unheld write sent");
        transport->completeSend();
        loop.wait(writing);
        return;
    }
    int reads = transport->counterReads();
    // Three further counter reads without a send show that the write is polling and not merely
    // slow to start. The second condition ends the wait early if the write was sent after all.
    waitUntil([&] { return transport->counterReads() >= reads + 3 || transport->sending(); }, "polled or sent");
    bool held = transport->sent().empty();
    EXPECT_TRUE(held) << "a write to a loopback peer was not held";
    // A write that was not held is still completed below, so the test fails by its expectation and
    // does not hang on the task.
    if (held) {
        transport->setCounters(net::TransportBufferCounters{0, PeerTLSConnection::loopbackSendBufferLimit});
        waitUntil([&] { return transport->sending(); }, "held write sent once drained");
    }
    transport->completeSend();
    loop.wait(writing);
}

INSTANTIATE_TEST_SUITE_P(Table, SendSpace,
                         ::testing::Values(HoldCase{"IPv4Loopback", "127.0.0.1", true},
                                           HoldCase{"IPv6Loopback", "::1", true},
                                           HoldCase{"IPv4MappedLoopback", "::ffff:127.0.0.1", true},
                                           HoldCase{"OtherIPv4Loopback", "127.0.0.2", true},
                                           HoldCase{"LANAddress", "192.168.1.20", false},
                                           HoldCase{"IPv4MappedLANAddress", "::ffff:192.168.1.20", false},
                                           HoldCase{"IPv6Address", "2001:db8::1", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Transfer, AHeldWriteFailsWhenTheConnectionCloses) {
    auto over = fakeTransport(wiredPathTo("127.0.0.1"));
    auto peer = wrap(over);
    startReady(peer, *over);
    over->setCounters(net::TransportBufferCounters{0, PeerTLSConnection::loopbackSendBufferLimit + 1});
    auto writing = spawnWrite(Bytes{1}, GatewayWritePermit::unrestricted(), peer);
    int reads = over->counterReads();
    // Two more polls show that the write is already held, so the close meets it waiting and not
    // before its first check.
    waitUntil([&] { return over->counterReads() >= reads + 2; }, "send buffer polled");
    peer->close();
    EXPECT_EQ(peerTLSFailureOf(writing), PeerTLSError::closed);
    // The buffer never drained, so the held bytes must not slip out during the close.
    EXPECT_TRUE(over->sent().empty());
}

// Gateway view

TEST_F(Transfer, PathAndBufferSnapshotsOnlyWhileReady) {
    transport->setCounters(net::TransportBufferCounters{12, 34});
    auto path = connection->connectionPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->kind, GatewayConnectionPath::Kind::directTCP);
    EXPECT_EQ(path->route, PeerRouteKind::physical);
    EXPECT_EQ(connection->transportSnapshot(), (GatewayTransportBufferSnapshot{12, 34}));
    // Without counters from the transport there is no snapshot, even though the connection is
    // still ready.
    transport->setCounters(std::nullopt);
    EXPECT_FALSE(connection->transportSnapshot());
    connection->close();
    EXPECT_FALSE(connection->connectionPath());
    EXPECT_FALSE(connection->transportSnapshot());
}

TEST_F(Transfer, TheGatewayStreamIsTheConnection) {
    auto stream = connection->gatewayStream();
    // The chunk calls on the view end up in the same transport operations as read and write on the
    // connection.
    auto receiving = runtime::spawn(loop.executor(), [stream]() { return stream.receiveChunk(100); });
    waitUntil([&] { return transport->receiving(); });
    transport->completeReceive(Bytes{4, 2});
    EXPECT_EQ(loop.wait(receiving), (Bytes{4, 2}));
    auto sending = runtime::spawn(loop.executor(), [stream]() {
        return stream.sendChunk(Bytes{8}, GatewayWritePermit::unrestricted());
    });
    waitUntil([&] { return transport->sending(); });
    transport->completeSend();
    loop.wait(sending);
    // Zero is not later than the clock's current time, so the deadline has passed and the view's
    // call closes the connection itself before returning.
    stream.setAuthorizationDeadline(runtime::ContinuousInstant(0s));
    EXPECT_EQ(connection->phase(), Phase::closed);
}

}  // namespace
}  // namespace vantely::testing
