#pragma once

#include <optional>
#include <utility>

#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingEngine/MappingDemand.hpp"

namespace vantely {

/// Holds one coordinator demand until it is taken out, once, for holders
/// whose copies share it (the mapping service's engine demands, a traversal
/// lease's demands). The lock is held only to move the demand out, never
/// while it is given back. A box destroyed still holding its demand drops
/// it, and a dropped demand withdraws itself.
class DemandBox {
public:
    explicit DemandBox(MappingDemand demand) : demand_(std::optional<MappingDemand>(std::move(demand))) {}

    /// The demand on the first call; nothing on every later one.
    std::optional<MappingDemand> take() {
        return demand_.withLock(
            [](std::optional<MappingDemand>& demand) { return std::exchange(demand, std::nullopt); });
    }

private:
    runtime::LockedState<std::optional<MappingDemand>> demand_;
};

}  // namespace vantely
