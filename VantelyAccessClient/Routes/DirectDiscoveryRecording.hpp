#pragma once

#include "VantelyAccessClient/Records/DirectRouteDiscoveryDiagnostics.hpp"

namespace vantely {

/// Puts what a direct route resolution learnt into the process-wide
/// diagnostics: one `changed` route attempt event of the direct road
/// (`mappedTCP`, no candidate) under a fresh attempt id. The connect plans
/// hand it to their resolvers as the observer.
void recordDirectDiscovery(const DirectRouteDiscoveryDiagnostics& diagnostics);

}  // namespace vantely
