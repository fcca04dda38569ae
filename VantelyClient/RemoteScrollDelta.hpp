#pragma once

#include "VantelyClient/RemoteScrollMomentumPhase.hpp"
#include "VantelyClient/RemoteScrollPhase.hpp"
#include "VantelyClient/RemoteScrollUnits.hpp"

namespace vantely {

/// The amount of one scroll event.
struct RemoteScrollDelta {
    double horizontal = 0;
    double vertical = 0;
    RemoteScrollUnits units = RemoteScrollUnits::wheelSteps;
    RemoteScrollMomentumPhase momentum = RemoteScrollMomentumPhase::none;

    /// Both values finite and at most 16 wheel steps or 4096 points in
    /// magnitude; wheel steps never carry momentum.
    bool isValid() const;
    /// Valid, and exactly zero on both axes when the gesture is cancelled.
    bool isAcceptable(RemoteScrollPhase phase) const;

    friend bool operator==(const RemoteScrollDelta&, const RemoteScrollDelta&) = default;
};

}  // namespace vantely
