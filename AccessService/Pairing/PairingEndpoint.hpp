#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "AccessService/Store/ServiceDatabase.hpp"

// POST /v1/pairing: one `PairingCommand` per request, answered with the
// `PairingReply` the pairing clients expect. Each command runs in one
// transaction, so its reply leaves only once its change is durable. A
// refused command is 200 with a `failure` reply and changes nothing; a body
// that is no command is 400.

namespace vantely::service {

inline constexpr std::size_t maximumPairingBodyBytes = 65536;
inline constexpr std::size_t maximumPairingReplyBytes = 262144;
/// How long hosts may rely on a refreshed policy: 1 to 300 seconds.
inline constexpr std::uint16_t defaultPolicyLifetimeSeconds = 300;

/// Each policy refresh's answer is held `refreshDelay` on the clock (a slow
/// service for tests), without holding a thread. Throws
/// std::invalid_argument for a lifetime outside 1 to 300 seconds.
PostRoute pairingRoute(std::shared_ptr<ServiceDatabase> database, ServiceClock clock,
                       std::uint16_t policyLifetimeSeconds = defaultPolicyLifetimeSeconds,
                       std::chrono::seconds refreshDelay = std::chrono::seconds(0));

}  // namespace vantely::service
