// Two peer TLS connections over real sockets on loopback, one dialled and one
// accepted by a listener: bytes, keying material, protocols and keys agree
// on both ends; a writer to a stalled reader is held until the reader drains;
// a process out of descriptors pauses accepting and keeps the connections it
// holds.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Platform/Runtime/Task.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"
#include "tests/support/DescriptorExhaustion.hpp"

namespace vantely::testing {
namespace {

using Phase = PeerTLSConnection::Phase;

// Holds one dialled connection and a key pair for each end. googletest builds a new fixture for
// each test, so keys and connections are not shared between tests.
class PeerTLSLoopback : public RealPeersFixture {
protected:
    void TearDown() override {
        // The fixture's own members are destroyed only after TearDown returns, so without this
        // reset the member would still hold its connection while the base class tears down.
        dialled.reset();
        RealPeersFixture::TearDown();
    }

    /// A listener of `listening` and a ready connection to it from `dialling`,
    /// each pinning the other's key; the accepted end once handed over.
    std::shared_ptr<PeerTLSConnection> connectPair(const std::string& protocol = userProtocol,
                                                   bool withCarrier = false) {
        // The listener pins the dialling key here and connectPairTo pins the listening key, so the
        // check runs in both directions.
        return connectPairTo(listen(listening, KeyPin(dialling.publicKey()).predicate(), withCarrier), protocol);
    }
    /// A ready connection to `listener` from `dialling`; the accepted end once handed over.
    std::shared_ptr<PeerTLSConnection> connectPairTo(const std::shared_ptr<PeerTLSListener>& listener,
                                                     const std::string& protocol = userProtocol) {
        dialled = dial(*listener->boundPort(), dialling, KeyPin(listening.publicKey()).predicate(), protocol);
        // A null failure means the dialled end started. This is an expectation rather than an
        // assertion because the function returns a value, which a fatal googletest assertion does
        // not allow.
        auto failure = startFailure(dialled);
        EXPECT_EQ(failure, nullptr);
        // The count must be exactly one, so this helper serves only the first connection of a
        // test. A test wanting another has to dial it itself and wait for a count of two.
        waitUntil([&] { return handed.entries().size() == 1; }, "a connection handed over");
        return handed.entries().front().connection;
    }

    /// Exactly `count` bytes from `connection`.
    Bytes readExactly(const std::shared_ptr<PeerTLSConnection>& connection, std::size_t count) {
        // A read may return less than was asked for, so pieces are gathered until the count is
        // reached. Each read asks only for the remainder, which leaves later bytes in the stream
        // for the next call. If the stream ends first, the throw fails the test instead of
        // returning a short result.
        return loop.run([connection, count]() -> runtime::asio::awaitable<Bytes> {
            Bytes gathered;
            while (gathered.size() < count) {
                std::optional<Bytes> piece = co_await connection->read(count - gathered.size());
                if (!piece) throw std::runtime_error("the stream ended early");
                gathered.insert(gathered.end(), piece->begin(), piece->end());
            }
            co_return gathered;
        });
    }

    void write(const std::shared_ptr<PeerTLSConnection>& connection, Bytes bytes) {
        // This returns once the write has completed, so it suits short messages. A write that has
        // to wait for the reader must be spawned instead, or the test could not go on to read.
        loop.run([connection, bytes]() { return connection->write(bytes, GatewayWritePermit::unrestricted()); });
    }

    PeerTLSIdentity listening = freshIdentity();
    PeerTLSIdentity dialling = freshIdentity();
    std::shared_ptr<PeerTLSConnection> dialled;
};

TEST_F(PeerTLSLoopback, BothEndsAgreeOnBytesKeyingMaterialProtocolAndKeys) {
    auto accepted = connectPair();
    ASSERT_EQ(dialled->phase(), Phase::ready);
    ASSERT_EQ(accepted->phase(), Phase::ready);

    write(dialled, bytesOf("from the dialling end"));
    // The count is the length of the text, 21 bytes here and 8 for the reply, because readExactly
    // waits for precisely that many.
    EXPECT_EQ(readExactly(accepted, 21), bytesOf("from the dialling end"));
    write(accepted, bytesOf("and back"));
    EXPECT_EQ(readExactly(dialled, 8), bytesOf("and back"));

    // A very short and a long context are both tried, and both ends must derive the same 32 bytes
    // from the same label and context.
    for (std::size_t contextLength : {std::size_t{1}, std::size_t{4096}}) {
        Bytes context(contextLength, 0x5a);
        auto ours = dialled->exportKeyingMaterial("EXPORTER-test", context);
        EXPECT_EQ(ours.size(), 32u);
        EXPECT_EQ(ours, accepted->exportKeyingMaterial("EXPORTER-test", context));
        EXPECT_EQ(dialled->channelBinding("EXPORTER-test", context),
                  accepted->channelBinding("EXPORTER-test", context));
        // The same context under another label must give different material, which shows that the
        // label takes part in the derivation.
        EXPECT_NE(ours, dialled->exportKeyingMaterial("EXPORTER-other", context));
    }

    EXPECT_EQ(dialled->negotiatedApplicationProtocol(), std::optional<std::string>(userProtocol));
    EXPECT_EQ(accepted->negotiatedApplicationProtocol(), std::optional<std::string>(userProtocol));
    EXPECT_EQ(dialled->peerPublicKey(), listening.publicKey());
    EXPECT_EQ(accepted->peerPublicKey(), dialling.publicKey());
    EXPECT_FALSE(handed.entries().front().toCarrier);
}

TEST_F(PeerTLSLoopback, TheStreamCarrierProtocolReachesTheCarrier) {
    auto accepted = connectPair(carrierProtocol, true);
    EXPECT_TRUE(handed.entries().front().toCarrier);
    EXPECT_EQ(accepted->negotiatedApplicationProtocol(), std::optional<std::string>(carrierProtocol));
    EXPECT_EQ(dialled->negotiatedApplicationProtocol(), std::optional<std::string>(carrierProtocol));
}

TEST_F(PeerTLSLoopback, AWriterToAStalledLoopbackReaderWaitsUntilTheReaderDrains) {
    auto accepted = connectPair();
    // The reader has not read at all, so its receive window stays small and
    // the writer's send buffer fills well before this is all sent.
    constexpr std::size_t chunk = 65536;
    // 64 chunks of 65536 bytes make 4194304 bytes.
    constexpr std::size_t total = 64 * chunk;
    // Shared ownership keeps the counter alive for the writer even if a failed assertion leaves
    // the test early.
    auto written = std::make_shared<std::atomic<std::size_t>>(0);
    auto writer = runtime::spawn(loop.executor(), [connection = dialled, written]() -> runtime::asio::awaitable<void> {
        while (*written < total) {
            // The counter rises only after a write returns, so a value below the total while the
            // reader is stalled shows that the writer is being held.
            co_await connection->write(Bytes(chunk, 0x42), GatewayWritePermit::unrestricted());
            *written += chunk;
        }
    });
    auto queued = [&] {
        auto snapshot = dialled->transportSnapshot();
        // With no snapshot the queue counts as empty, which cannot pass for a filled buffer.
        return snapshot ? static_cast<std::size_t>(snapshot->sendBytesAwaitingAcknowledgement) : 0;
    };
    // The second condition ends the wait if everything was written without filling the buffer. The
    // assertion below then decides on the queue itself.
    waitUntil([&] { return queued() > PeerTLSConnection::loopbackSendBufferLimit || *written == total; },
              "the send buffer filled");
    ASSERT_GT(queued(), PeerTLSConnection::loopbackSendBufferLimit);

    // Started only once the queue is above the limit, so this waiter has something to wait for and
    // must still be pending below.
    auto spaceWaiter = runtime::spawn(loop.executor(), [connection = dialled]() { return connection->waitForSendSpace(); });
    EXPECT_LT(written->load(), total);
    EXPECT_FALSE(spaceWaiter.isFinished());

    // Reading everything is what frees the writer. Both tasks are waited for only afterwards,
    // since neither is expected to finish while the reader is stalled.
    EXPECT_EQ(readExactly(accepted, total), Bytes(total, 0x42));
    loop.wait(spaceWaiter);
    loop.wait(writer);
    EXPECT_EQ(written->load(), total);
}

TEST_F(PeerTLSLoopback, AProcessOutOfDescriptorsPausesAcceptingAndKeepsTheConnectionsItHolds) {
    // An assertion that fails inside this lambda returns from the lambda only.
    inChildWithDescriptorLimit(512, [&] {
        // Pauses are measured on this clock, so a paused listener stays paused until the test
        // advances it.
        runtime::VirtualClock acceptPauses;
        auto listener = listen(listening, KeyPin(dialling.publicKey()).predicate(), false, acceptPauses.clock());
        auto closed = std::make_shared<std::atomic<bool>>(false);
        listener->setClosureObserver([closed] { *closed = true; });
        auto accepted = connectPairTo(listener);

        // The waiting peer's socket is made while there are descriptors.
        boost::asio::io_context peerContext;
        boost::asio::ip::tcp::socket waiting(peerContext);
        waiting.open(boost::asio::ip::tcp::v4());
        sleepOnceOn(traversalExecutor(), acceptPauses);
        TakenDescriptors allTaken;
        ASSERT_TRUE(allTaken.exhausted());
        // The kernel completes the TCP handshake from the listen backlog, so connecting succeeds
        // although the listener has no descriptor left to accept with.
        waiting.connect({boost::asio::ip::address_v4::loopback(), *listener->boundPort()});
        // Accepting fails twice: the listener pauses each time and closes nothing.
        for (int failure = 0; failure < 2; ++failure) {
            // Closure also ends the wait, so a listener that gives up is reported by the next
            // assertion.
            waitUntil([&] { return acceptPauses.sleeperCount() == 1 || *closed; }, "accepting paused");
            ASSERT_FALSE(*closed);
            // The length is taken from the sleeper's own deadline, so the test does not depend on
            // how long the listener chooses to pause.
            auto pause = *acceptPauses.nextDeadline() - acceptPauses.now();
            // In the first pass the clock advances with no descriptors free, so the retry fails
            // and a second pause follows. In the second pass they are released before the clock
            // advances, so that retry can succeed.
            if (failure == 1) allTaken.release();
            acceptPauses.advance(pause);
        }

        auto next = dial(*listener->boundPort(), dialling, KeyPin(listening.publicKey()).predicate());
        EXPECT_EQ(startFailure(next), nullptr);
        // The two entries are the first connection and this one. The plain waiting socket sends no
        // TLS bytes and so adds none.
        waitUntil([&] { return handed.entries().size() == 2; }, "the next connection handed over");
        EXPECT_EQ(accepted->phase(), Phase::ready);
        // Traffic in both directions shows that the connection made before the shortage still
        // works, beyond merely reporting that it is ready.
        write(dialled, bytesOf("still carried"));
        EXPECT_EQ(readExactly(accepted, 13), bytesOf("still carried"));
        write(accepted, bytesOf("both ways"));
        EXPECT_EQ(readExactly(dialled, 9), bytesOf("both ways"));
        EXPECT_FALSE(*closed);
    });
}

}  // namespace
}  // namespace vantely::testing
