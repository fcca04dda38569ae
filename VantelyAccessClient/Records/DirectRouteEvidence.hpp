#pragma once

#include <cstdint>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

/// A direct road that was proven: the advertised candidate that carried the
/// connection and the presence that advertised it.
struct DirectRouteEvidence {
    DirectRouteCandidate candidate;
    UUID hostLeaseID;
    std::uint64_t heartbeatSequence = 0;
    /// When the connection was proven, on the continuous clock.
    runtime::ContinuousInstant verifiedAt;

    friend bool operator==(const DirectRouteEvidence&, const DirectRouteEvidence&) = default;
};

}  // namespace vantely
