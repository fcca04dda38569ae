#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "PortMappingCore/AddressFamily.hpp"
#include "PortMappingCore/Ineligibility.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingEngine/ProviderContext.hpp"

namespace vantely {

class MappingProvider;

/// What the coordinator maps with on one network: the context and the
/// provider chain of each address family that can be mapped.
struct GenerationPlan {
    /// Strictly increasing from plan to plan.
    NetworkGeneration generation;
    std::map<AddressFamily, ProviderContext> contexts;
    /// Each family's chain, in trial order.
    std::map<AddressFamily, std::vector<std::shared_ptr<MappingProvider>>> providers;
    /// Why nothing can be mapped on this network, when that is known.
    std::optional<Ineligibility> ineligibility;
};

}  // namespace vantely
