#pragma once

#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"

namespace vantely::testing {

/// The metrics of a stream that has sent and received nothing yet.
inline TraversalBufferMetrics freshMetrics() {
    TraversalBufferMetrics metrics;
    metrics.sendWindowBytes = TraversalFlowControl::initialLimit;
    return metrics;
}

}  // namespace vantely::testing
