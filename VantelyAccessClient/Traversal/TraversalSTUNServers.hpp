#pragma once

#include <cstddef>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "Platform/Settings/ServiceSettings.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"

// The STUN servers of one binding round. Each server that answers adds one
// sample to the NAT profile the peer receives, and the peer refuses a
// profile of more than 8 samples, so a round never asks more than 8.

namespace vantely {

inline constexpr std::size_t largestSTUNServerCount = TraversalNATProfile::largestSampleCount;
static_assert(largestSTUNServerCount == settings::largestSTUNServerCount);

/// The first 8 of the servers the configuration supplies, in its order.
std::vector<TraversalEndpoint> suppliedSTUNServers(std::vector<TraversalEndpoint> supplied);

/// The endpoints of every configured server together, without repeats,
/// ascending by address text and then port, the first 8.
std::vector<TraversalEndpoint> resolvedSTUNServers(std::vector<std::vector<TraversalEndpoint>> eachServer);

}  // namespace vantely
