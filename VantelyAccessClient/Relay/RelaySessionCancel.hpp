#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

// Gives a relay session back to the service: a signed `cancel` for the
// session on `route`, sent once in a task of its own. Whoever ends a session
// (a controller's route, a host's tunnel, a host refusing an offer) does not
// wait for the service, and nothing can be done about a cancel that fails,
// so its reply and every failure (identity, signing, sending) are dropped.

namespace vantely {

/// Starts the withdrawal and returns at once. `now` gives the request's
/// issuedAt in whole seconds since 1970.
void cancelRelaySession(AccessRoute route, UUID sessionID, PairingSigner signer, RendezvousTransport transport,
                        std::function<std::int64_t()> now);

}  // namespace vantely
