#pragma once

#include <vector>

#include "PortMapping/MappingUnavailability.hpp"

namespace vantely {

/// The one reason reported when every provider of a chain refused: none
/// gives unsupported; else permissionDenied, conflict, onlyPermanentLeases
/// when any refusal says so, in that order of precedence; else the last
/// refusal's reason.
MappingUnavailability summarize(const std::vector<ProviderFailure>& failures);

}  // namespace vantely
