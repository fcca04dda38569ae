#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"

namespace vantely {

/// The TLS settings of every channel between two devices: TLS 1.3 only, one
/// application protocol, both sides' certificates required, no session
/// reuse, and the peer accepted by its pinned key instead of a chain.
struct PeerTLSOptions {
    /// Whether a peer with this 65-byte key is accepted; called once per
    /// handshake, must not block.
    using PeerKeyPredicate = std::function<bool(const Bytes& key)>;

    /// New parameters each call. Throws PeerTLSFailure(identityUnavailable)
    /// when the TLS stack refuses the identity.
    static std::shared_ptr<net::TLSParameters> parameters(const PeerTLSIdentity& identity,
                                                          std::string applicationProtocol, PeerKeyPredicate peerKey);

    /// The peer's P-256 key from its chain as sent: exactly one certificate
    /// of at most 2048 bytes whose key is a P-256 point (the 65-byte
    /// uncompressed form, also when the certificate stores it compressed).
    /// Nothing otherwise.
    static std::optional<Bytes> peerSigningKey(const std::vector<Bytes>& chain);
};

}  // namespace vantely
