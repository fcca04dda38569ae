#pragma once

#include <cstddef>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// The rules for the candidate endpoints a peer announces, in its hello and in
// its candidate updates: which lists are acceptable, and the one order in
// which the path set keeps them.

namespace vantely {

inline constexpr std::size_t maximumTraversalCandidates = 16;

/// A non-zero port and a numeric IPv4 or IPv6 address that passes the
/// candidate address rule (loopback only when `allowLoopback`).
bool isAcceptableCandidate(const TraversalEndpoint& candidate, bool allowLoopback);

/// At most 16 endpoints, pairwise distinct, each an acceptable candidate.
/// An empty list is acceptable.
bool isAcceptableCandidateList(const std::vector<TraversalEndpoint>& candidates, bool allowLoopback);

/// Without duplicates, ascending by address text (byte by byte, so 10.0.0.9
/// follows 10.0.0.10) and then by port, the first 16. The result does not
/// depend on the input's order.
std::vector<TraversalEndpoint> normalizedCandidates(std::vector<TraversalEndpoint> candidates);

}  // namespace vantely
