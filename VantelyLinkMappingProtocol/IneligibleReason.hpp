#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why the network allows no mapping to be attempted.
VANTELY_ENUM(IneligibleReason, noNetwork, pathUnsatisfied, tunnel, splitEgress, egressUnknown, unsupportedLink,
             noRouter, localNetworkDenied)

}  // namespace vantely
