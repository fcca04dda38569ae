#pragma once

#include <cstdint>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

// The controller's request for a relay session and its check of the answer.
// The cancel is signed together with the connect, so whoever asked can give
// the session back whatever becomes of the connect's reply.

namespace vantely {

/// A signed `connect` for one relay session and the signed `cancel` that withdraws it.
struct SignedRelaySessionRequests {
    SignedPairing<RendezvousRequest> connect;
    SignedPairing<RendezvousRequest> cancel;
};

/// Signs both requests for `sessionID` on `route` as `signer`, issued at
/// `issuedAt`, each with a nonce of its own. The signer's errors pass on.
runtime::asio::awaitable<SignedRelaySessionRequests> signRelaySessionRequests(AccessRoute route, UUID sessionID,
                                                                              PairingSigner signer,
                                                                              std::int64_t issuedAt);

/// The allocation a connect's reply carries, once it answers `connect` for
/// `host` at wall-clock second `now`: any other result and every broken rule
/// of checkRelayAllocation is PairingError::invalidProof.
RelayAllocation acceptedRelayAllocation(const RendezvousResponse::Result& result,
                                        const SignedPairing<RendezvousRequest>& connect, const PairingDevice& host,
                                        std::int64_t now);

}  // namespace vantely
