// The TLS transport against other TLS stacks (OpenSSL's and GnuTLS's command
// line tools, pyOpenSSL) on loopback: a P-256 peer with one self-signed
// certificate is accepted; TLS 1.2, a missing or foreign application
// protocol, a chain of two certificates, an RSA identity and an oversized
// certificate are refused in the handshake with a TLS error.

#include <gtest/gtest.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/thread_pool.hpp>

#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "tests/Platform/Net/TLSPeerPrograms.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"

namespace vantely::net {
namespace {

using namespace vantely::net::testing;
namespace asio = boost::asio;

// The part the foreign program plays; our end takes the other one, so a `server` row makes us dial
// and a `client` row makes us listen.
enum class PeerRole { server, client };

// One row of the table: which program to run, in which part and with which options, and whether
// our end should become ready or fail.
struct InteropCase {
    const char* name;
    PeerProgram program;
    PeerRole role;
    PeerOptions options;
    bool accepted;
    /// The peer prints its keying-material export on standard output.
    bool printsExport = false;
};

class TLSTransportInterop : public ::testing::TestWithParam<InteropCase> {
protected:
    // The transport and the listener go before the join, because join() waits for outstanding work
    // and a live connection or accept would hold it up.
    void TearDown() override {
        ours.transport.reset();
        listener.reset();
        pool.join();
    }

    /// Our end against the row's peer program; the peer still runs.
    std::unique_ptr<vantely::testing::BackgroundProcess> meetPeer(const std::string& outputFile) {
        const auto& row = GetParam();
        const auto& files = TestIdentities::shared();
        auto parameters = TLSParameters::make(files.credentials("device"), testProtocol, checks.check());
        std::unique_ptr<vantely::testing::BackgroundProcess> peer;
        if (row.role == PeerRole::server) {
            // The port is picked before the peer exists, so the dial has to wait until the peer
            // listens. An earlier dial would be refused and leave our end `waiting`, which
            // settle() does not take as a result.
            auto port = vantely::testing::unusedLoopbackPort();
            peer = std::make_unique<vantely::testing::BackgroundProcess>(row.program({port, files}, row.options),
                                                                         outputFile);
            EXPECT_TRUE(waitUntilListening(port)) << "the peer never listened";
            ours.transport = TLSTransport::dial(pool.get_executor(), HostPortEndpoint{"127.0.0.1", port}, parameters);
        } else {
            // Port 0 lets the system choose; the peer is started afterwards with the number the
            // listener then reports.
            listener = TransportListener::create(pool.get_executor(), parameters, 0, true);
            // Shared with the handler, which may outlive this call. A promise takes one value, so
            // a row expects one connection.
            auto accepted = std::make_shared<std::promise<std::shared_ptr<SecureTransport>>>();
            listener->start({[accepted](std::shared_ptr<SecureTransport> transport, HostPortEndpoint) {
                                 accepted->set_value(std::move(transport));
                             },
                             {}});
            peer = std::make_unique<vantely::testing::BackgroundProcess>(
                row.program({listener->port(), files}, row.options), outputFile);
            // Null when no peer connected in time; the transport is then not started, and the test
            // stops at its first assertion.
            ours.transport = await(accepted->get_future());
        }
        if (ours.transport) ours.start();
        return peer;
    }

    // Declared first and so destroyed last, after everything that runs on its threads.
    asio::thread_pool pool{2};
    ChainRecorder checks;
    std::shared_ptr<TransportListener> listener;
    StartedTransport ours;
};

TEST_P(TLSTransportInterop, OnlyAP256PeerWithOneCertificateCompletesTheHandshake) {
    const auto& row = GetParam();
    // Declared before the peer, so the directory outlives the process that writes its output
    // there.
    vantely::testing::TemporaryDirectory output;
    auto peer = meetPeer(output.file("peer.out"));
    ASSERT_TRUE(ours.transport);
    auto settled = ours.settle();
    ASSERT_TRUE(settled.has_value());
    if (!row.accepted) {
        EXPECT_EQ(settled->first, TransportState::failed);
        // The error may come from the OpenSSL library or from Asio's stream layer, such as a
        // stream cut off without close_notify; both count as a TLS failure.
        EXPECT_TRUE(settled->second.category() == asio::error::get_ssl_category() ||
                    settled->second.category() == asio::ssl::error::get_stream_category())
            << settled->second.message();
        // A chain of two is refused by the check that was shown both; an
        // oversized certificate before any check.
        auto seen = checks.seen();
        // Of the identities only `chained` names an issuer, so this picks the row with two
        // certificates.
        if (!row.options.identity.issuer.empty()) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen.front().size(), 2u);
        }
        if (row.options.identity.certificate == oversized.certificate) {
            EXPECT_TRUE(seen.empty());
        }
        return;
    }
    ASSERT_EQ(settled->first, TransportState::ready) << settled->second.message();
    auto security = ours.transport->security();
    ASSERT_TRUE(security.has_value());
    // 0x0304 is the protocol number of TLS 1.3.
    EXPECT_EQ(security->version, 0x0304);
    EXPECT_EQ(security->applicationProtocol, testProtocol);
    // The accepted rows all use the default options, hence the p256 identity, whose certificate is
    // peer.der.
    EXPECT_EQ(security->peerChain, std::vector<Bytes>{TestIdentities::shared().bytes("peer.der")});
    if (row.printsExport) {
        // The output is compared only after the peer has exited, so that it is complete. Our own
        // export has to work even then.
        EXPECT_EQ(peer->finish(), 0);
        auto ourExport = ours.transport->exportKeyingMaterial(exporterLabel, exporterContext, 32);
        ASSERT_TRUE(ourExport.has_value());
        // The 32 bytes are expected as 64 hexadecimal digits and a line end.
        EXPECT_EQ(output.read("peer.out"), hexEncode(*ourExport) + "\n");
        // The peer finished with close_notify: the end of its stream, not an error.
        auto end = await(receiveFrom(*ours.transport, 4096));
        EXPECT_FALSE(end.bytes.has_value());
        EXPECT_TRUE(end.complete);
        EXPECT_FALSE(end.error) << end.error.message();
    }
}

// Each of these departs from the default options in one field only, so a refusal can be put down
// to that field.
const PeerOptions tls12Only{p256, true, testProtocol};
const PeerOptions noProtocol{p256, false, ""};
const PeerOptions otherProtocol{p256, false, "other/1"};
const PeerOptions twoCertificates{chained, false, testProtocol};
const PeerOptions rsaIdentity{rsa, false, testProtocol};
const PeerOptions oversizedCertificate{oversized, false, testProtocol};

// An empty `{}` stands for the default options. The row's name becomes part of the test's name, so
// it has to be unique and made of letters, digits and underscores. A refused row differs from an
// accepted one in its options, not in how our end is set up.
INSTANTIATE_TEST_SUITE_P(
    Table, TLSTransportInterop,
    ::testing::Values(
        InteropCase{"opensslServerP256", opensslServer, PeerRole::server, {}, true},
        InteropCase{"opensslClientP256", opensslClient, PeerRole::client, {}, true},
        InteropCase{"gnutlsServerP256", gnutlsServer, PeerRole::server, {}, true},
        InteropCase{"gnutlsClientP256", gnutlsClient, PeerRole::client, {}, true},
        InteropCase{"pyOpenSSLClientExportsTheSameAndCloses", pyOpenSSLClient, PeerRole::client, {}, true, true},
        InteropCase{"opensslServerTLS12Only", opensslServer, PeerRole::server, tls12Only, false},
        InteropCase{"gnutlsClientTLS12Only", gnutlsClient, PeerRole::client, tls12Only, false},
        InteropCase{"opensslClientWithoutProtocol", opensslClient, PeerRole::client, noProtocol, false},
        InteropCase{"opensslServerWithoutProtocol", opensslServer, PeerRole::server, noProtocol, false},
        InteropCase{"opensslServerOtherProtocol", opensslServer, PeerRole::server, otherProtocol, false},
        InteropCase{"gnutlsServerOtherProtocol", gnutlsServer, PeerRole::server, otherProtocol, false},
        InteropCase{"gnutlsClientOtherProtocol", gnutlsClient, PeerRole::client, otherProtocol, false},
        InteropCase{"opensslServerTwoCertificates", opensslServer, PeerRole::server, twoCertificates, false},
        InteropCase{"gnutlsClientTwoCertificates", gnutlsClient, PeerRole::client, twoCertificates, false},
        InteropCase{"opensslClientRSA", opensslClient, PeerRole::client, rsaIdentity, false},
        InteropCase{"gnutlsServerRSA", gnutlsServer, PeerRole::server, rsaIdentity, false},
        InteropCase{"opensslClientOversizedCertificate", opensslClient, PeerRole::client, oversizedCertificate,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely::net
