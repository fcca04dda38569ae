#pragma once

#include <openssl/types.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"

// The settings of one secure transport between two devices, for both ends:
// TLS 1.3 and nothing else, the local certificate and key given in memory,
// client and server certificates required, a caller's check over the peer's
// certificate chain in place of chain validation, one or two application
// protocols (ALPN), no tickets, session cache, resumption or early data;
// TCP without Nagle's delay and a 10-second connect limit. Built over an
// OpenSSL context; transports (TLSTransport.hpp) and listeners
// (TransportListener.hpp) make their connections from it.

namespace vantely::net {

/// OpenSSL refused the certificate, the key or a setting.
class TLSParametersError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The local end's certificate (DER) and P-256 private key (the 32-byte
/// scalar). Holds a secret: it never prints.
struct TLSCredentials {
    Bytes certificate;
    Bytes privateKey;
};

/// Prints "TLSCredentials(<redacted>)".
std::ostream& operator<<(std::ostream& out, const TLSCredentials& credentials);

/// Judges the peer's certificate chain exactly as the peer sent it (DER, leaf
/// first); true accepts the peer. Called once per handshake on the
/// transport's strand; it must not block.
using PeerChainCheck = std::function<bool(const std::vector<Bytes>& chain)>;

class TLSParameters {
public:
    /// Throws TLSParametersError when OpenSSL refuses the credentials.
    static std::shared_ptr<TLSParameters> make(const TLSCredentials& credentials, std::string applicationProtocol,
                                               PeerChainCheck peerCheck);
    ~TLSParameters();
    TLSParameters(const TLSParameters&) = delete;
    TLSParameters& operator=(const TLSParameters&) = delete;

    /// Offers and accepts one more protocol after those already present
    /// (a listener's second protocol). Only before a transport uses these
    /// parameters.
    void addApplicationProtocol(std::string protocol);
    const std::vector<std::string>& applicationProtocols() const;

    /// Dial over IPv4 only (a service endpoint resolves to IPv4 addresses only).
    bool ipv4Only = false;
    /// A connection whose handshake settles on this protocol moves its records
    /// and socket to the secure-transport thread (BackgroundExecutors.hpp):
    /// for bulk carriers, whose owner builds and authenticates the next
    /// packets meanwhile. Others stay where they were made, beside their
    /// owner, since handing each read and write across costs them more.
    std::optional<std::string> ownThreadProtocol;

    /// The OpenSSL context, for the transports of Platform/Net.
    SSL_CTX* context() const;

private:
    struct State;
    explicit TLSParameters(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vantely::net
