#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"

namespace vantely {

/// followNetwork over the system's network readers and providers
/// (FollowEnvironment::live). Its header names neither, so a caller does not
/// take in the providers' headers.
runtime::asio::awaitable<void> followLiveNetwork(std::shared_ptr<MappingCoordinator> coordinator,
                                                 ProviderSelection selection);

}  // namespace vantely
