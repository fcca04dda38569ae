#pragma once

#include <openssl/types.h>

#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/TLSParameters.hpp"

// The peer check of the device TLS contexts: chain validation replaced by the
// caller's judgement of the chain exactly as the peer sent it, and that chain
// kept on the connection for its security metadata.

namespace vantely::net {

/// Makes `check` (which must outlive the context) the only judge of every
/// peer's certificate chain on `context`.
void installPeerChainCheck(SSL_CTX* context, const PeerChainCheck* check);

/// The chain the check judged on `connection` (DER, leaf first); nothing
/// before the peer's certificates arrived.
std::optional<std::vector<Bytes>> checkedPeerChain(const SSL* connection);

/// Frees the chain kept on `connection`. Freeing the connection frees it too,
/// but not once OpenSSL has cleaned up at process exit, which can come before
/// a background thread lets go of its last connection.
void forgetCheckedPeerChain(SSL* connection);

}  // namespace vantely::net
