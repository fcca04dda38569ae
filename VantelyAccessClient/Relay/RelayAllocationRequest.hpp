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

namespace vantely {

/// A `connect` for `sessionID` on `route`, signed by `signer` and issued at
/// `issuedAt` under a fresh nonce. The signer's errors pass on.
runtime::asio::awaitable<SignedPairing<RendezvousRequest>> signRelayConnect(AccessRoute route, UUID sessionID,
                                                                            PairingSigner signer,
                                                                            std::int64_t issuedAt);

/// The allocation a connect's reply carries, once it answers `connect` for
/// `host` at wall-clock second `now`: any other result and every broken rule
/// of checkRelayAllocation is PairingError::invalidProof.
RelayAllocation acceptedRelayAllocation(const RendezvousResponse::Result& result,
                                        const SignedPairing<RendezvousRequest>& connect, const PairingDevice& host,
                                        std::int64_t now);

}  // namespace vantely
