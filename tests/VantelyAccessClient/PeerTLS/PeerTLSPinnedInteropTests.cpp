// The peer channel's pinned-key TLS settings against other TLS stacks on
// loopback: a dialled connection against OpenSSL's and GnuTLS's servers, a
// listener against their clients and pyOpenSSL. A P-256 peer with one
// certificate and the pinned key is accepted, whatever its dates; any other
// peer is refused in the handshake, before the listener's handler runs.

#include <gtest/gtest.h>

#include "Platform/Crypto/CertificateKey.hpp"
#include "tests/Platform/Net/TLSPeerPrograms.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"

namespace vantely::testing {
namespace {

using namespace vantely::net::testing;
using Phase = PeerTLSConnection::Phase;

enum class PeerRole { server, client };

// One row of the table: which program plays the peer, at which end, with which certificate and
// protocol, and whether the handshake may succeed. The trailing flags are set by position, so
// "true, false, true" means accepted, pinned to the exact key, and printing its export.
struct PinnedCase {
    const char* name;
    PeerProgram program;
    PeerRole role;
    PeerOptions options;
    bool accepted;
    /// The pin differs from the peer's key in its last byte.
    bool keyOneByteOff = false;
    /// The peer prints its keying-material export on standard output.
    bool printsExport = false;
};

void PrintTo(const PinnedCase& row, std::ostream* out) { *out << row.name; }

/// The key we pin for the row's peer; the P-256 test peer's when the peer has none.
Bytes pinnedKey(const PinnedCase& row) {
    const auto& files = TestIdentities::shared();
    // A pin is needed even for a peer without a P-256 key, so an empty der path selects the p256
    // identity's certificate. A certificate that is named but yields no P-256 key stops the test
    // with the exception below, so a row cannot run with no pin.
    auto key = crypto::certificateP256Key(files.bytes(row.options.identity.der.empty() ? p256.der
                                                                                        : row.options.identity.der));
    if (!key) throw std::runtime_error("a test certificate has no P-256 key");
    // Flipping the lowest bit keeps the length and every other byte, so a last byte of 0x3a
    // becomes 0x3b and a comparison has to reach the end of the key to notice.
    if (row.keyOneByteOff) key->back() ^= 0x01;
    return *key;
}

class PeerTLSPinnedInterop : public RealPeersFixture, public ::testing::WithParamInterface<PinnedCase> {
protected:
    PeerTLSIdentity ours = freshIdentity();
};

TEST_P(PeerTLSPinnedInterop, OnlyTheHolderOfThePinnedKeyGetsThrough) {
    const auto& row = GetParam();
    const auto& files = TestIdentities::shared();
    // The predicate shares its counter with `pin`, so asked() also sees the handshakes decided
    // inside a listener or connection.
    KeyPin pin(pinnedKey(row));
    // Declared before `peer`, so the process object is destroyed before the directory that holds
    // its output.
    TemporaryDirectory output;
    std::unique_ptr<BackgroundProcess> peer;
    std::shared_ptr<PeerTLSConnection> connection;

    if (row.role == PeerRole::server) {
        auto port = vantely::testing::unusedLoopbackPort();
        peer = std::make_unique<BackgroundProcess>(row.program({port, files}, row.options), output.file("peer.out"));
        // Dialling too early would fail for want of a listener, and a row that expects a refusal
        // would then pass for the wrong reason.
        ASSERT_TRUE(waitUntilListening(port)) << "the peer never listened";
        connection = dial(port, ours, pin.predicate());
        auto failure = startFailure(connection);
        // A null exception means the start succeeded, so this one comparison serves accepted and
        // refused rows alike.
        ASSERT_EQ(failure == nullptr, row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(connection->phase(), Phase::closed);
            // The count matters where the key alone is wrong: the predicate must have been asked
            // and have said no. Other refused rows leave it unchecked, as they are not about the
            // pin.
            if (row.keyOneByteOff) {
                EXPECT_EQ(pin.asked(), 1);
            }
            return;
        }
    } else {
        auto listener = listen(ours, pin.predicate());
        // listen() has already run the listener's start, so the bound port can be read here and
        // given to the client.
        peer = std::make_unique<BackgroundProcess>(row.program({*listener->boundPort(), files}, row.options),
                                                   output.file("peer.out"));
        if (!row.accepted) {
            // A refused client ends once the handshake failed (or, when it
            // finished its part first, once its input ends).
            if (row.keyOneByteOff) waitUntil([&] { return pin.asked() == 1; }, "the pin asked");
            peer->finish();
            // The accept handler records each connection it gets, so an empty list after the
            // client has ended shows that the handler was not reached.
            EXPECT_TRUE(handed.entries().empty());
            return;
        }
        // The client is a separate process, so the test has to wait for the handler's entry before
        // it can take the connection from it.
        waitUntil([&] { return handed.entries().size() == 1; }, "a connection handed over");
        connection = handed.entries().front().connection;
    }

    // Both roles arrive here with one accepted connection, and the same checks hold for the
    // dialling and the listening end.
    ASSERT_EQ(connection->phase(), Phase::ready);
    EXPECT_EQ(connection->negotiatedApplicationProtocol(), std::optional<std::string>(userProtocol));
    EXPECT_EQ(connection->peerPublicKey(), pin.pinned());
    EXPECT_EQ(pin.asked(), 1);
    if (row.printsExport) {
        // Our export is taken while the connection is open. Waiting for the peer's exit comes
        // before reading its file, as its output may be incomplete until then.
        auto ourExport = connection->exportKeyingMaterial(exporterLabel, exporterContext);
        EXPECT_EQ(peer->finish(), 0);
        EXPECT_EQ(output.read("peer.out"), hexEncode(ourExport) + "\n");
    }
}

// The defaults describe an acceptable peer, so a call names just what differs: with(p256, true)
// changes the TLS version and nothing else.
PeerOptions with(PeerIdentity identity, bool tls12Only = false, std::string protocol = userProtocol) {
    return {std::move(identity), tls12Only, std::move(protocol)};
}

const PeerOptions pinned = with(p256);

// A refused row departs from the accepted ones in one property, so its failure points at that
// property. For example, opensslServerKeyOneByteOff has the same program and options as
// opensslServerPinned, and the altered pin alone turns acceptance into refusal. The two expired
// rows pin the key of the expired certificate itself and expect success.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerTLSPinnedInterop,
    ::testing::Values(
        PinnedCase{"opensslServerPinned", opensslServer, PeerRole::server, pinned, true},
        PinnedCase{"gnutlsServerPinned", gnutlsServer, PeerRole::server, pinned, true},
        PinnedCase{"opensslClientPinned", opensslClient, PeerRole::client, pinned, true},
        PinnedCase{"gnutlsClientPinned", gnutlsClient, PeerRole::client, pinned, true},
        PinnedCase{"pyOpenSSLClientExportsTheSame", pyOpenSSLClient, PeerRole::client, pinned, true, false, true},
        PinnedCase{"opensslServerTLS12Only", opensslServer, PeerRole::server, with(p256, true), false},
        PinnedCase{"gnutlsClientTLS12Only", gnutlsClient, PeerRole::client, with(p256, true), false},
        PinnedCase{"opensslServerWithoutProtocol", opensslServer, PeerRole::server, with(p256, false, ""), false},
        PinnedCase{"opensslClientWithoutProtocol", opensslClient, PeerRole::client, with(p256, false, ""), false},
        PinnedCase{"gnutlsServerOtherProtocol", gnutlsServer, PeerRole::server, with(p256, false, "other/1"),
                   false},
        PinnedCase{"opensslClientOtherProtocol", opensslClient, PeerRole::client, with(p256, false, "other/1"),
                   false},
        PinnedCase{"opensslServerTwoCertificates", opensslServer, PeerRole::server, with(chained), false},
        PinnedCase{"gnutlsClientTwoCertificates", gnutlsClient, PeerRole::client, with(chained), false},
        PinnedCase{"opensslClientRSA", opensslClient, PeerRole::client, with(rsa), false},
        PinnedCase{"gnutlsServerRSA", gnutlsServer, PeerRole::server, with(rsa), false},
        PinnedCase{"opensslServerCertificateOver2048Bytes", opensslServer, PeerRole::server, with(large), false},
        PinnedCase{"gnutlsClientCertificateOver2048Bytes", gnutlsClient, PeerRole::client, with(large), false},
        PinnedCase{"opensslClientCertificateOver16KiB", opensslClient, PeerRole::client, with(oversized), false},
        PinnedCase{"opensslServerKeyOneByteOff", opensslServer, PeerRole::server, pinned, false, true},
        PinnedCase{"gnutlsClientKeyOneByteOff", gnutlsClient, PeerRole::client, pinned, false, true},
        PinnedCase{"gnutlsServerExpiredButPinned", gnutlsServer, PeerRole::server, with(expired), true},
        PinnedCase{"opensslClientExpiredButPinned", opensslClient, PeerRole::client, with(expired), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely::testing
