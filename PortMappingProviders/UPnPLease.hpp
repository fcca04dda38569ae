#pragma once

#include <chrono>
#include <optional>

#include "PortMapping/MappingLease.hpp"
#include "PortMappingCore/ExternalAddressReport.hpp"
#include "UPnPProvider/UPnPMapping.hpp"

// The lease a UPnP held mapping reports, at installation and in every change.

namespace vantely {

/// `mapping` as seen with the external address `report` at `observedAt`; an
/// absent report counts as an empty one for the upstream translation.
MappingLease upnpLease(const UPnPMapping& mapping, const std::optional<ExternalAddressReport>& report,
                       NetworkGeneration generation, const OwnershipDomain& domain,
                       std::chrono::system_clock::time_point observedAt);

}  // namespace vantely
