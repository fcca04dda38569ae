#pragma once

// Other TLS stacks as peers of our transports: the command lines of OpenSSL's
// and GnuTLS's tools and of a pyOpenSSL client, started with identities made
// by make_test_certificates.py.

#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"

namespace vantely::net::testing {

using Arguments = std::vector<std::string>;

/// What the pyOpenSSL client exports and prints.
inline const std::string exporterLabel = "EXPERIMENTAL-interop";
inline const Bytes exporterContext = bytesOf("interop context");

/// What a peer program is started with.
struct PeerSetup {
    std::uint16_t port;
    const TestIdentities& files;
};

/// The peer's identity: PEM certificate file(s) and key file.
struct PeerIdentity {
    std::string certificate;
    std::string key;
    /// Further certificates the peer sends after its own.
    std::string issuer;
    /// The DER form of the peer's own certificate, when there is one.
    std::string der;
};

inline const PeerIdentity p256{"peer.pem", "peer-key.pem", "", "peer.der"};
inline const PeerIdentity rsa{"rsa.pem", "rsa-key.pem", "", ""};
inline const PeerIdentity chained{"chained.pem", "chained-key.pem", "issuer.pem", "chained.der"};
/// Over 16 KiB: more than any TLS stack of ours reads.
inline const PeerIdentity oversized{"oversized.pem", "oversized-key.pem", "", "oversized.der"};
/// Over 2048 bytes, under 16 KiB.
inline const PeerIdentity large{"large.pem", "large-key.pem", "", "large.der"};
/// Its validity ended yesterday.
inline const PeerIdentity expired{"expired.pem", "expired-key.pem", "", "expired.der"};

struct PeerOptions {
    PeerIdentity identity = p256;
    bool tls12Only = false;
    /// Empty: the peer offers or accepts no application protocol.
    std::string protocol = testProtocol;
};

using PeerProgram = Arguments (*)(const PeerSetup&, const PeerOptions&);

Arguments opensslServer(const PeerSetup& setup, const PeerOptions& options);
Arguments opensslClient(const PeerSetup& setup, const PeerOptions& options);
Arguments gnutlsServer(const PeerSetup& setup, const PeerOptions& options);
Arguments gnutlsClient(const PeerSetup& setup, const PeerOptions& options);
/// Prints its keying-material export (32 bytes) for exporterLabel and
/// exporterContext, then holds the connection until its standard input ends.
Arguments pyOpenSSLClient(const PeerSetup& setup, const PeerOptions& options);

}  // namespace vantely::net::testing
