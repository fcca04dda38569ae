#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingProviders/FollowEnvironment.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"

namespace vantely {

/// Follows the network the coordinator runs on: builds the selected
/// providers and the planner, and every time the approved view of a settled
/// route snapshot changes, plans a new generation (one above the
/// coordinator's) and applies it. Installs the coordinator's replan hook,
/// whose asks are coalesced into one recheck 15 s on; while the plans say
/// the local network is denied it rechecks every 15 s without applying the
/// same denial again. A plan overtaken meanwhile (forgetNetwork) is dropped.
///
/// Returns when the awaiting task is cancelled or the snapshots end, never
/// throwing; removes the hook only if it is still its own, and leaves the
/// coordinator's plan, slots and mappings as they are. One run at a time: a
/// second would replace the first's hook.
runtime::asio::awaitable<void> followNetwork(std::shared_ptr<MappingCoordinator> coordinator,
                                             ProviderSelection selection, FollowEnvironment environment);

}  // namespace vantely
