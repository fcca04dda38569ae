#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely {

/// The host's first look at a relay offer that its control connection
/// delivered for lease `leaseID`, made before any signature work or network
/// activity. In this order, the first rule broken is PairingError::invalidProof:
/// the host role; a 32-byte ticket; the delivering lease; a relay shard of
/// 0 to 15 serving `route`; the controller's request made for `route` and
/// asking `connect` for the offer's own session; an end after `now()` and at
/// most 60 s after it (`now` is read once per comparison). The controller's
/// signature and membership are the caller's next checks.
void checkRelayOffer(const RelayAllocation& offer, const AccessRoute& route, const UUID& leaseID,
                     const std::function<std::int64_t()>& now);

}  // namespace vantely
