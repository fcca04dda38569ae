#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessClient/Routes/DirectSourcePlan.hpp"

// What a host advertises in its heartbeats and which of its local sources
// still need the service to observe them: pure rules over what the owner
// offers, the address the service saw at registration and the source
// observations that hold.

namespace vantely {

/// The owner's direct candidates, given the public address the service observed.
using HostCandidateSource = std::function<std::vector<DirectRouteCandidate>(std::optional<std::string> observed)>;

/// Everything the advertised candidates are computed from.
struct HostCandidateInputs {
    HostCandidateSource candidates;
    /// The public address the service observed at registration, if usable.
    std::optional<std::string> observed;
    /// The source observations held now (unchecked: each is checked here).
    std::vector<DirectSourceObservation> observations;
    /// The host's signed open request, which each observation must answer.
    SignedPairing<RendezvousRequest> request;
    UUID leaseID;
    /// Whole seconds since 1970.
    std::int64_t now = 0;
    /// The service takes IPv6 candidates.
    bool ipv6 = false;
};

/// At most 8 candidates: those confirmed by an observed address (limited to
/// 8 per kind and in total), then the owner's others, IPv4 only unless
/// `ipv6`; an observation that does not hold is skipped.
std::vector<DirectRouteCandidate> currentHostCandidates(const HostCandidateInputs& inputs);

/// The plans whose public address is still unknown: a lone IPv4 plan is
/// dropped once the service observed an IPv4 address, and any plan whose
/// local address is the observed address; the rest keep their order.
std::vector<DirectSourcePlan> pendingSourcePlans(std::vector<DirectSourcePlan> plans,
                                                 const std::optional<std::string>& observed);

}  // namespace vantely
