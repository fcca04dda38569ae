/*
 * Hands the coordinator and the selection to followNetwork with the live environment and stays
 * suspended until that run ends, so its cancellation rules apply here unchanged.
 */
#include "PortMappingProviders/LiveNetworkFollowing.hpp"

#include <utility>

#include "PortMappingProviders/FollowEnvironment.hpp"
#include "PortMappingProviders/FollowNetwork.hpp"

namespace vantely {

runtime::asio::awaitable<void> followLiveNetwork(std::shared_ptr<MappingCoordinator> coordinator,
                                                 ProviderSelection selection) {
    auto following = followNetwork(std::move(coordinator), selection, FollowEnvironment::live());
    co_await std::move(following);
}

}  // namespace vantely
