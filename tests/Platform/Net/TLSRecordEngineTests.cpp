// Two record engines joined in memory: what a read hands over from the
// records fed so far, and how writes come out as ciphertext.

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>

#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Net/TLSRecordEngine.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"

namespace vantely::net {
namespace {

using namespace vantely::net::testing;
using Progress = TLSRecordEngine::Progress;

/// A client and a server engine whose ciphertext the test carries by hand.
class TLSRecordEngines : public ::testing::Test {
protected:
    // Runs the handshake by turns, the client first because it has to open the exchange. The flags
    // stop an engine from being asked again once it is done, while carrying goes on so that its
    // last flight still arrives. Ten rounds bound the loop: a stuck handshake ends at the
    // assertion, which also keeps the test body from running.
    void SetUp() override {
        client = std::make_unique<TLSRecordEngine>(SSL_new(clientParameters->context()), true);
        server = std::make_unique<TLSRecordEngine>(SSL_new(serverParameters->context()), false);
        for (int step = 0; step < 10 && !(clientDone && serverDone); ++step) {
            boost::system::error_code error;
            clientDone = clientDone || client->handshake(error) == Progress::done;
            carry(*client, *server);
            serverDone = serverDone || server->handshake(error) == Progress::done;
            carry(*server, *client);
        }
        ASSERT_TRUE(clientDone && serverDone);
    }

    /// Moves all of `from`'s ciphertext to `to`, which takes it in place.
    void carry(TLSRecordEngine& from, TLSRecordEngine& to) {
        if (!from.hasOutput()) return;
        // The buffer belongs to the fixture, one for each receiving engine, because the receiver
        // may still read from it after this call has returned.
        auto& wire = wireOf(to);
        from.takeOutput(wire);
        to.feed(wire);
    }

    // Compares addresses, so any engine other than `client` counts as the server.
    Bytes& wireOf(const TLSRecordEngine& engine) { return &engine == client.get() ? toClient : toServer; }

    /// Everything one read hands over, or the progress that stopped it.
    std::pair<Progress, Bytes> readAll(TLSRecordEngine& engine, std::size_t limit = 1 << 20) {
        // The default limit of 1 MiB is larger than any payload in these tests, so only a test
        // that passes its own limit sees a read cut short.
        Bytes into(limit);
        std::size_t count = 0;
        boost::system::error_code error;
        auto progress = engine.read(into, count, error);
        into.resize(count);
        return {progress, into};
    }

    void write(TLSRecordEngine& engine, const Bytes& plaintext) {
        boost::system::error_code error;
        ASSERT_TRUE(engine.write(plaintext, error)) << error.message();
    }

    // Stands before the parameters because their initialisers call check(), whose callback keeps a
    // pointer to this recorder; it is also destroyed after them.
    ChainRecorder recorder;
    std::shared_ptr<TLSParameters> clientParameters =
        TLSParameters::make(TestIdentities::shared().credentials("device"), testProtocol, recorder.check());
    std::shared_ptr<TLSParameters> serverParameters =
        TLSParameters::make(TestIdentities::shared().credentials("peer"), testProtocol, recorder.check());
    std::unique_ptr<TLSRecordEngine> client;
    std::unique_ptr<TLSRecordEngine> server;
    bool clientDone = false;
    bool serverDone = false;
    Bytes toClient;
    Bytes toServer;
};

TEST_F(TLSRecordEngines, AReadHandsOverEveryWholeRecordAndWaitsForNoPartialOne) {
    const Bytes first(1000, 0x01), second(3000, 0x02), third(500, 0x03);
    write(*client, first);
    write(*client, second);
    write(*client, third);
    Bytes wire;
    client->takeOutput(wire);
    // All but the last few bytes of the third record have arrived.
    Bytes arrived(wire.begin(), wire.end() - 10);
    // The 10 bytes held back fall inside the third record's authentication tag, so all its
    // ciphertext is there and still none of it may be handed over.
    Bytes rest(wire.end() - 10, wire.end());
    server->feed(arrived);

    auto [progress, bytes] = readAll(*server);
    EXPECT_EQ(progress, Progress::done);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(bytes, expected);
    // The partial record counts as missing input: neither an error nor a short result.
    EXPECT_EQ(readAll(*server).first, Progress::needsInput);

    server->feed(rest);
    EXPECT_EQ(readAll(*server).second, third);
}

TEST_F(TLSRecordEngines, AReadStopsAtItsLimitAndTheNextGoesOnFromThere) {
    Bytes plaintext(40000);
    // The values repeat every 256 bytes, so a piece lost, doubled or out of place between two
    // reads shows in the final comparison.
    for (std::size_t index = 0; index < plaintext.size(); ++index) plaintext[index] = static_cast<std::uint8_t>(index);
    write(*client, plaintext);
    carry(*client, *server);
    Bytes received;
    // 40000 bytes need at least six reads of 7000, the sixth for the last 5000; the bound of 100
    // only stops a read that makes no headway.
    for (int reads = 0; reads < 100 && received.size() < plaintext.size(); ++reads) {
        auto [progress, bytes] = readAll(*server, 7000);
        ASSERT_EQ(progress, Progress::done);
        EXPECT_LE(bytes.size(), 7000u);
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(received, plaintext);
}

TEST_F(TLSRecordEngines, OneLargeWriteComesOutAsManyRecordsAtOnce) {
    const Bytes plaintext(100000, 0x5a);
    write(*client, plaintext);
    Bytes wire;
    client->takeOutput(wire);
    // 16 KiB records: seven of them, each with its header and tag.
    EXPECT_GT(wire.size(), plaintext.size() + 7 * 5);
    // A single takeOutput has emptied the engine, so a caller needs no loop to collect a large
    // write.
    EXPECT_FALSE(client->hasOutput());
    server->feed(wire);
    EXPECT_EQ(readAll(*server).second, plaintext);
}

TEST_F(TLSRecordEngines, ACloseNotifyEndsThePeersSending) {
    // Only queues the close_notify in the client's output; the server learns of it through carry.
    SSL_shutdown(client->native());
    carry(*client, *server);
    EXPECT_EQ(readAll(*server).first, Progress::peerClosed);
}

TEST_F(TLSRecordEngines, AReadIntoTheReadableBoundTakesAllThereIsAndTheBoundIsZeroOnlyWhenInputIsNeeded) {
    // 20000 bytes make two records, 16384 and 3616, so a first read of 7000 ends in the middle of
    // the first.
    const Bytes plaintext(20000, 0x3c);
    write(*client, plaintext);
    carry(*client, *server);
    EXPECT_GE(server->readableBound(), plaintext.size());
    auto [firstProgress, first] = readAll(*server, 7000);
    ASSERT_EQ(firstProgress, Progress::done);
    // Part of the first record is decrypted and held, the second still fed.
    EXPECT_GE(server->readableBound(), plaintext.size() - first.size());
    // Sizing the buffer by the bound must be enough to take both the held plaintext and the record
    // not yet decrypted.
    auto [restProgress, rest] = readAll(*server, server->readableBound());
    ASSERT_EQ(restProgress, Progress::done);
    EXPECT_EQ(first.size() + rest.size(), plaintext.size());
    EXPECT_EQ(server->readableBound(), 0u);
    EXPECT_EQ(readAll(*server).first, Progress::needsInput);

    // A close read behind the last bytes still shows on the read after them.
    write(*client, Bytes(100, 0x3d));
    SSL_shutdown(client->native());
    carry(*client, *server);
    EXPECT_EQ(readAll(*server, server->readableBound()).second.size(), 100u);
    // The close_notify is still unread and keeps the bound above zero, so a reader that stops at
    // zero does not miss the close.
    EXPECT_GT(server->readableBound(), 0u);
    EXPECT_EQ(readAll(*server).first, Progress::peerClosed);
}

TEST_F(TLSRecordEngines, ATamperedRecordFailsWithATLSErrorAndNothingFromIt) {
    write(*client, Bytes(100, 0x07));
    Bytes wire;
    client->takeOutput(wire);
    // The middle of the wire bytes lies in the encrypted payload, not in the 5-byte header, so the
    // flipped bit breaks authentication rather than framing.
    wire[wire.size() / 2] ^= 0x80;
    server->feed(wire);
    Bytes into(1000);
    std::size_t count = 0;
    boost::system::error_code error;
    EXPECT_EQ(server->read(into, count, error), Progress::failed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(error.category(), boost::asio::error::get_ssl_category());
}

}  // namespace
}  // namespace vantely::net
