#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANPeerRequest.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// The controller's end of a TCP stream-carrier attachment: a mutually
// authenticated TLS connection to a port the host publishes, proved to
// belong to this session (its packet keys, this TLS channel, the host's
// fresh challenge and a TCP epoch that only grows) before the session takes
// it over as its TCP carrier. The whole attempt has 3 s from the dial.

namespace vantely {

/// Dials `host`:`port` through a lease of `network`, presents `identity`,
/// proves the session and installs the connection as `session`'s TCP
/// carrier; returns once it is installed. PeerTLSError::closed for a session
/// that cannot take a carrier (closed, unkeyed, epochs used up) or that
/// moved on meanwhile; PairingError::invalidProof for a wrong challenge or
/// answer or an identity that is not this device's; the dial's, TLS's and
/// the lease's own errors unchanged. A failure closes what it opened.
runtime::asio::awaitable<void> connectTCPCarrier(std::shared_ptr<TraversalSession> session, std::string host,
                                                 std::uint16_t port, PairedLANPeerRequest::IdentityProvider identity,
                                                 DirectNetworkPolicy network);

}  // namespace vantely
