#pragma once

#include <cstddef>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// The endpoints this side announces to its peer, most dependable first: the
// router's port mappings, which hold for any sender; then what STUN servers
// saw; then the host's own interfaces, which only a peer on the same network
// reaches.

namespace vantely {

/// Router mappings kept from one lease update.
inline constexpr std::size_t largestMappedCount = 4;

/// The first 4 of a lease update's endpoints that are acceptable candidates.
std::vector<TraversalEndpoint> usableMappedEndpoints(const std::vector<TraversalEndpoint>& endpoints,
                                                     bool allowLoopback);

/// `mapped` and `reflexive` together, mapped ones first, each group ascending
/// by address text and then port; then `local` in its own order; each
/// endpoint once (where it first appears); the first 16.
std::vector<TraversalEndpoint> publishedCandidates(const std::vector<TraversalEndpoint>& mapped,
                                                   const std::vector<TraversalEndpoint>& reflexive,
                                                   const std::vector<TraversalEndpoint>& local);

}  // namespace vantely
