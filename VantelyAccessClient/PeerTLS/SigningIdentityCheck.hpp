#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// Before this device offers a TLS identity to a peer: asks `signer` for the
/// device that signs for this process and fails with
/// PeerTLSError::authenticationFailed unless it is `expected` (same id and
/// key) and `tlsIdentity` carries that same key, since the peer pins the TLS
/// key to the device it expects. A failure of `signer` passes on.
runtime::asio::awaitable<void> requireSigningIdentity(PairingSigner signer, PairingDevice expected,
                                                      PeerTLSIdentity tlsIdentity);

}  // namespace vantely
