#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What a router's external address reveals about translation beyond the router; a
/// public address reveals nothing, so it has no case.
VANTELY_ENUM(UpstreamKind, privateWAN, carrierGradeNAT, serviceContinuity, reservedWAN, hiddenByRouter, invalidReport)

}  // namespace vantely
