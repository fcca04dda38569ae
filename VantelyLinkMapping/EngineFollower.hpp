#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"
#include "VantelyLinkMapping/MappingEngine.hpp"

namespace vantely {

/// Makes `engine` follow the network with `selection` until the calling task
/// is cancelled. Following ends by itself when the network's route snapshots
/// end; nothing would follow then while the service still says it does, so it
/// starts again after a pause of 1 s, doubling up to 60 s (on `clock`).
runtime::asio::awaitable<void> followUntilCancelled(std::shared_ptr<MappingEngine> engine, ProviderSelection selection,
                                                    runtime::Clock clock);

}  // namespace vantely
