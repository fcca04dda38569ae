/*
 * Completes at once when awaited, without using its arguments or reporting a route; the co_return
 * is what makes the function a coroutine.
 */
#include "VantelyAccessClient/Session/DirectRouteDiscovery.hpp"

namespace vantely {

runtime::asio::awaitable<void> discoverDirectRoutes(std::shared_ptr<TraversalSession>, DirectRouteResolver,
                                                    RelayAllocation, PairedLANPeerRequest::IdentityProvider,
                                                    DirectNetworkPolicy, std::shared_ptr<DirectAttemptBudget>) {
    co_return;
}

}  // namespace vantely
