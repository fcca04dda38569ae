#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "PortMappingCore/ExternalAddressReport.hpp"

// What a router's reported external address reveals about address
// translation beyond the router: leases, gap reports and the connectivity
// shown to the user carry it.

namespace vantely {

VANTELY_ENUM(UpstreamTranslation, privateWAN, carrierGradeNAT, serviceContinuity, reservedWAN, hiddenByRouter,
             invalidReport)

/// The translation a report shows; nothing for a public address.
std::optional<UpstreamTranslation> upstreamTranslation(const ExternalAddressReport& report);

}  // namespace vantely
