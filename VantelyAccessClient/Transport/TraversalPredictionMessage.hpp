#pragma once

#include <cstdint>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

namespace vantely {

/// One side's predicted public endpoint for a port-prediction round, sent as
/// canonical JSON in an authenticated traversal packet of type 9.
struct TraversalPredictionMessage {
    /// Which side sent it: the host offers, the controller answers. Its raw
    /// value (and JSON form) is the case name.
    VANTELY_NESTED_ENUM(Phase, offer, answer)

    /// Grows with every message a sender sends.
    std::uint64_t sequence = 0;
    UUID round;
    Phase phase = Phase::offer;
    TraversalEndpoint endpoint;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("sequence", &TraversalPredictionMessage::sequence),
                          coding::field("round", &TraversalPredictionMessage::round),
                          coding::field("phase", &TraversalPredictionMessage::phase),
                          coding::field("endpoint", &TraversalPredictionMessage::endpoint)};
    }
};

}  // namespace vantely
