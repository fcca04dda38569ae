/*
 * Exercises the datagram socket over real loopback traffic: what it refuses to send, what it
 * discards or counts on arrival, and how it closes. Datagrams reach the tests in one of two ways
 * fixed when the socket is opened, singly or in batches, and both share the same limits of 1500
 * bytes a datagram and 512 datagrams waiting. Statistics are compared throughout, since a refused
 * send or an oversized arrival must leave them untouched while a queue overflow must not. The last
 * tests cover route kinds, address translation and the operations wrapped around a socket.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "tests/VantelyAccessClient/Transport/TransportTesting.hpp"

namespace vantely {
namespace {

using testing::TestLoop;
using testing::waitUntil;

// Enough for tests with few or tiny datagrams. The batch tests pass 1 << 20 instead, because they
// send far more at once: 300 datagrams there make 372,900 bytes.
constexpr int smallBuffers = 64 * 1024;

class DatagramSocket : public ::testing::Test {
protected:
    // A loopbackOnly socket refuses destinations off this machine, while one opened with false
    // refuses loopback destinations, so traffic tests need true on both ends.
    std::shared_ptr<TraversalDatagramSocket> open(bool loopbackOnly) {
        return TraversalDatagramSocket::open(loopbackOnly, smallBuffers, testing::privateDependencies(loop.executor()));
    }
    /// Sends `total` datagrams carrying their big-endian sequence numbers 0, 1, …
    void sendSequence(testing::PlainPeer& peer, std::uint16_t port, std::uint32_t total) {
        // The pause comes after each full group of 32. Of 600 datagrams the last 24 are not waited
        // for, so callers poll the drop count before they rely on everything having been read.
        for (std::uint32_t sequence = 0; sequence < total; ++sequence) {
            Bytes datagram;
            appendBigEndian(datagram, sequence);
            peer.sendTo(datagram, port);
            // Paced by the kernel queue, so the kernel never drops what the reader has not taken yet.
            if (sequence % 32 == 31) waitUntil([&] { return testing::kernelQueuedBytes(port) == 0; });
        }
    }
    TestLoop loop;
};

TEST_F(DatagramSocket, InvalidDatagramsAndDestinationsAreRefusedUncounted) {
    auto socket = open(false);
    Bytes one{1};
    // Sizes 0 and 1501 lie just outside the accepted range of 1 to 1500 bytes.
    EXPECT_FALSE(socket->send({}, {"192.0.2.1", 9}));
    EXPECT_FALSE(socket->send(Bytes(1501), {"192.0.2.1", 9}));
    // In turn: port 0, a name instead of a numeric address, the unspecified address, both loopback
    // addresses on a socket not opened for loopback, and a link-local address without a scope.
    for (const TraversalEndpoint& destination : std::vector<TraversalEndpoint>{
             {"192.0.2.1", 0}, {"example.org", 9}, {"0.0.0.0", 9}, {"127.0.0.1", 9}, {"::1", 9}, {"fe80::1", 9}})
        EXPECT_FALSE(socket->send(one, destination)) << destination;
    auto loopbackOnly = open(true);
    EXPECT_FALSE(loopbackOnly->send(one, {"192.0.2.1", 9}));
    // A refusal is reported by the return value alone; the counters still equal those of a new
    // socket.
    EXPECT_EQ(socket->statistics(), TraversalDatagramStatistics{});
    EXPECT_EQ(loopbackOnly->statistics(), TraversalDatagramStatistics{});
}

TEST_F(DatagramSocket, LoopbackOnlySocketsReachBothLoopbackFamilies) {
    auto sender = open(true);
    auto receiver = open(true);
    ASSERT_NE(receiver->port(), 0);
    // The largest size that is accepted, so this also shows that nothing is cut off at the limit.
    Bytes largest(1500, 0xAB);
    EXPECT_TRUE(sender->send(largest, {"127.0.0.1", receiver->port()}));
    EXPECT_TRUE(sender->send(Bytes{6}, {"::1", receiver->port()}));

    auto first = testing::nextDatagram(loop, *receiver);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, largest);
    EXPECT_EQ(first->source, (TraversalEndpoint{"127.0.0.1", sender->port()}));  // dotted, never ::ffff:
    auto second = testing::nextDatagram(loop, *receiver);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->source, (TraversalEndpoint{"::1", sender->port()}));
    EXPECT_EQ(sender->statistics(), TraversalDatagramStatistics{});
}

TEST_F(DatagramSocket, OversizedDatagramsAreDiscardedWithoutCounting) {
    auto receiver = open(true);
    testing::PlainPeer peer;
    peer.sendTo(Bytes(1501, 1), receiver->port());
    peer.sendTo(Bytes(4000, 2), receiver->port());
    // A small datagram sent last serves as a marker: once it comes out first, the reader must
    // already have passed over the two oversized ones.
    peer.sendTo(Bytes{3}, receiver->port());
    auto delivered = testing::nextDatagram(loop, *receiver);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->bytes, Bytes{3});
    EXPECT_EQ(delivered->source, (TraversalEndpoint{"::1", peer.port()}));
    EXPECT_EQ(receiver->statistics(), TraversalDatagramStatistics{});
}

TEST_F(DatagramSocket, AFloodBeyondTheQueueIsCountedAndNeverStallsTheReader) {
    auto receiver = open(true);
    testing::PlainPeer peer;
    constexpr std::uint32_t total = 600;
    sendSequence(peer, receiver->port(), total);
    // Nothing takes datagrams yet, so 512 wait and 600 - 512 = 88 are dropped.
    waitUntil([&] { return receiver->statistics().receiveQueueDrops == total - 512; }, "drops counted");

    // The survivors are 0 to 511 in order: a full queue turns away the newest arrivals and keeps
    // the oldest.
    for (std::uint32_t expected = 0; expected < 512; ++expected) {
        auto datagram = testing::nextDatagram(loop, *receiver);
        ASSERT_TRUE(datagram);
        EXPECT_EQ(ByteReader(datagram->bytes).readBigEndian<std::uint32_t>(), expected);
    }
    // The reader kept going: a datagram sent now is delivered.
    peer.sendTo(Bytes{0xFF}, receiver->port());
    auto later = testing::nextDatagram(loop, *receiver);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->bytes, Bytes{0xFF});
    // Still 88: draining the queue and delivering one more datagram added no drops.
    EXPECT_EQ(receiver->statistics().receiveQueueDrops, total - 512);
}

/// Batches of `receiver` until `count` datagrams arrived.
std::vector<TraversalDatagramSocket::Datagram> receiveBatches(TestLoop& loop, TraversalDatagramSocket& receiver,
                                                              std::size_t count) {
    std::vector<TraversalDatagramSocket::Datagram> received;
    // Batch sizes depend on how much each read pass finds, so the loop counts datagrams rather
    // than batches. It may end with more than count, or with fewer if the stream ends, which is
    // why callers check the size.
    while (received.size() < count) {
        auto batch = loop.run([&receiver]() { return receiver.nextBatch(); });
        if (!batch) break;
        EXPECT_FALSE(batch->empty());
        EXPECT_LE(batch->size(), TraversalDatagramSocket::readPassLimit);
        for (std::size_t index = 0; index < batch->size(); ++index) {
            // The view points at bytes held elsewhere, so they are copied to outlast the batch,
            // which is gone at the end of each pass.
            ByteView bytes = batch->bytes(index);
            received.push_back({Bytes(bytes.begin(), bytes.end()), batch->source(index)});
        }
    }
    return received;
}

TEST_F(DatagramSocket, BatchesGoAndComeWholeAndInOrder) {
    auto sender = open(true);
    // nextBatch() is used only on sockets opened with Delivery::batches; the tests that call
    // nextDatagram() leave the default.
    auto receiver = TraversalDatagramSocket::open(true, 1 << 20, testing::privateDependencies(loop.executor()),
                                                  TraversalDatagramSocket::Delivery::batches);
    std::vector<Bytes> datagrams;
    // Index 0, 7, 14 and so on get 1500 bytes and the others 1200, each filled with its index
    // modulo 256. The changing sizes and contents would expose datagrams that were merged, split
    // or swapped.
    for (std::size_t index = 0; index < 300; ++index)
        datagrams.emplace_back(index % 7 == 0 ? 1500 : 1200, static_cast<std::uint8_t>(index));
    std::vector<ByteView> views(datagrams.begin(), datagrams.end());
    // The same receiver serves both families; the first round is taken completely before the
    // second is sent, so the 300 datagrams of each fit the queue.
    for (const char* address : {"127.0.0.1", "::1"}) {
        EXPECT_EQ(sender->sendBatch(views, {address, receiver->port()}), datagrams.size());
        auto received = receiveBatches(loop, *receiver, datagrams.size());
        ASSERT_EQ(received.size(), datagrams.size());
        for (std::size_t index = 0; index < datagrams.size(); ++index) {
            EXPECT_EQ(received[index].bytes, datagrams[index]) << index;
            EXPECT_EQ(received[index].source, (TraversalEndpoint{address, sender->port()}));
        }
    }
    EXPECT_EQ(sender->statistics(), TraversalDatagramStatistics{});
    EXPECT_EQ(receiver->statistics(), TraversalDatagramStatistics{});
}

TEST_F(DatagramSocket, TheOperationsSendAllAsABatchOrWithoutABatchOperationOneByOne) {
    auto receiver = TraversalDatagramSocket::open(true, 1 << 20, testing::privateDependencies(loop.executor()),
                                                  TraversalDatagramSocket::Delivery::batches);
    std::vector<Bytes> datagrams;
    for (std::uint8_t index = 0; index < 70; ++index) datagrams.emplace_back(1200, index);
    std::vector<ByteView> views(datagrams.begin(), datagrams.end());
    TraversalEndpoint destination{"::1", receiver->port()};

    auto batching = TraversalDatagramIO::over(open(true));
    std::vector<Bytes> oneByOne;
    // Only send is set here, so sendAll() has no batch operation to use and must call send once
    // for each view.
    TraversalDatagramIO single;
    single.send = [&](ByteView bytes, const TraversalEndpoint& to) {
        EXPECT_EQ(to, destination);
        oneByOne.emplace_back(bytes.begin(), bytes.end());
    };

    batching.sendAll(views, destination);
    auto received = receiveBatches(loop, *receiver, datagrams.size());
    ASSERT_EQ(received.size(), datagrams.size());
    for (std::size_t index = 0; index < datagrams.size(); ++index) EXPECT_EQ(received[index].bytes, datagrams[index]);
    // The calls happen before sendAll() returns, so the copies can be compared straight away
    // without polling.
    single.sendAll(views, destination);
    EXPECT_EQ(oneByOne, datagrams);
    batching.close();
}

TEST_F(DatagramSocket, ABatchWithAnInvalidDatagramOrDestinationSendsNothingUncounted) {
    auto sender = open(true);
    auto receiver = open(true);
    Bytes good{1};
    Bytes oversized(1501);
    Bytes empty;
    // The good datagram comes first on purpose: a batch checked only as it is sent would let that
    // one out and return 1 instead of 0.
    std::vector<ByteView> withOversized{good, oversized};
    std::vector<ByteView> withEmpty{good, empty};
    std::vector<ByteView> fine{good, good};
    EXPECT_EQ(sender->sendBatch(withOversized, {"::1", receiver->port()}), 0u);
    EXPECT_EQ(sender->sendBatch(withEmpty, {"::1", receiver->port()}), 0u);
    // Here the datagrams are fine and the destination is at fault: an address off this machine for
    // a loopback-only sender, then port 0.
    EXPECT_EQ(sender->sendBatch(fine, {"192.0.2.1", 9}), 0u);
    EXPECT_EQ(sender->sendBatch(fine, {"::1", 0}), 0u);
    EXPECT_EQ(sender->statistics(), TraversalDatagramStatistics{});
}

TEST_F(DatagramSocket, BatchesBeyondTheQueueLoseTheirNewestDatagramsCounted) {
    auto receiver = TraversalDatagramSocket::open(true, smallBuffers, testing::privateDependencies(loop.executor()),
                                                  TraversalDatagramSocket::Delivery::batches);
    testing::PlainPeer peer;
    constexpr std::uint32_t total = 600;
    sendSequence(peer, receiver->port(), total);
    // Nobody took a batch: the oldest 512 datagrams wait, the rest were counted.
    waitUntil([&] { return receiver->statistics().receiveQueueDrops == total - 512; }, "drops counted");
    std::size_t delivered = 0;
    // Runs until all 512 waiting datagrams are out, however they are divided. The running count
    // doubles as the expected sequence number, so a gap or a swap shows even across two batches.
    while (delivered < TraversalDatagramSocket::incomingLimit) {
        auto batch = loop.run([&receiver]() { return receiver->nextBatch(); });
        ASSERT_TRUE(batch);
        for (std::size_t index = 0; index < batch->size(); ++index) {
            auto sequence = ByteReader(batch->bytes(index)).readBigEndian<std::uint32_t>();
            EXPECT_EQ(sequence, delivered);
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, TraversalDatagramSocket::incomingLimit);
    // Taken batches make room again.
    peer.sendTo(Bytes{0xFF}, receiver->port());
    auto later = loop.run([&receiver]() { return receiver->nextBatch(); });
    ASSERT_TRUE(later);
    EXPECT_EQ(Bytes(later->bytes(0).begin(), later->bytes(0).end()), Bytes{0xFF});
}

TEST_F(DatagramSocket, ClosingEndsSendsAndTheStreamOnce) {
    auto socket = open(true);
    auto peer = open(true);
    socket->close();
    EXPECT_FALSE(socket->send(Bytes{1}, {"127.0.0.1", peer->port()}));
    // After close the stream reports its end instead of waiting for a datagram that cannot come.
    EXPECT_FALSE(testing::nextDatagram(loop, *socket));
    socket->close();
    EXPECT_EQ(socket->statistics(), TraversalDatagramStatistics{});
}

TEST_F(DatagramSocket, ReleasingTheLastReferenceCloses) {
    auto socket = open(true);
    // Holding the incoming stream does not keep the socket alive: the reset below destroys it, and
    // the stream then ends instead of hanging.
    auto incoming = socket->incoming();
    std::weak_ptr<TraversalDatagramSocket> weak = socket;
    socket.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(loop.run([incoming]() { return incoming.next(); }));
}

TEST_F(DatagramSocket, LoopbackOnlySocketsReportLoopbackRoutesAndIgnoreNetworkChanges) {
    auto socket = open(true);
    // The kind is the same for addresses that are not loopback at all, and it is known on the
    // first ask, with no lookup to wait for.
    for (const char* address : {"127.0.0.1", "192.0.2.1", "2001:db8::1"})
        EXPECT_EQ(socket->routeKind({address, 9}), PeerRouteKind::loopback);
    socket->networkChanged();
    EXPECT_EQ(socket->networkEndpoint({"192.0.2.1", 9}), (TraversalEndpoint{"192.0.2.1", 9}));
}

TEST_F(DatagramSocket, RouteKindsAndTranslationsComeFromTheSharedCaches) {
    // Knows one address only, so any other comes back without a translation.
    auto translate = [](std::string ipv4) -> runtime::asio::awaitable<std::optional<std::string>> {
        co_return ipv4 == "192.0.2.1" ? std::optional<std::string>("64:ff9b::c000:201") : std::nullopt;
    };
    auto socket = TraversalDatagramSocket::open(false, smallBuffers, testing::privateDependencies(loop.executor(), translate));
    EXPECT_EQ(socket->routeKind({"192.0.2.1", 9}), PeerRouteKind::unknown);  // first ask starts the lookup
    waitUntil([&] { return socket->routeKind({"192.0.2.1", 9}) == PeerRouteKind::physical; }, "route looked up");

    // Sending is what fills the translation; no datagram leaves loopback-only
    // tests, so the destination is one the kernel refuses to route.
    EXPECT_EQ(socket->networkEndpoint({"192.0.2.1", 9}), (TraversalEndpoint{"192.0.2.1", 9}));
    auto io = TraversalDatagramIO::over(socket);
    io.send(Bytes{1}, {"192.0.2.1", 0});  // refused before translation: port 0
    // The refused send started no translation, so the endpoint is still the IPv4 one even though
    // the function above could translate it.
    EXPECT_EQ(io.networkEndpoint({"192.0.2.1", 9}), (TraversalEndpoint{"192.0.2.1", 9}));
    EXPECT_EQ(io.port, socket->port());
    // Closing the operations closes the socket beneath them, as the refused send on the socket
    // itself shows.
    io.close();
    EXPECT_FALSE(socket->send(Bytes{1}, {"192.0.2.1", 9}));
}

}  // namespace
}  // namespace vantely
