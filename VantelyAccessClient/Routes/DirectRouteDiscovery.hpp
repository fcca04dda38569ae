#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANPeerRequest.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Routes/DirectRouteResolver.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// A controller's relayed session keeps looking for a direct TCP road to the
// host: one published candidate per round (the allocation's offer first,
// fresh offers from the service after), admitted by the process's direct
// attempt budget, attached as the session's TCP carrier. Rounds pause about
// 15 s and pause as well while a TCP carrier runs; the search resumes when
// that carrier is lost, until the session ends.

namespace vantely {

/// Runs the search for a controller `session` until it ends or the calling
/// task is cancelled; a host session, or a session that already searched,
/// returns at once. Never throws: each failed round is recorded.
runtime::asio::awaitable<void> discoverDirectRoutes(std::shared_ptr<TraversalSession> session,
                                                    DirectRouteResolver resolver, RelayAllocation allocation,
                                                    PairedLANPeerRequest::IdentityProvider identity,
                                                    DirectNetworkPolicy network,
                                                    std::shared_ptr<DirectAttemptBudget> budget);

}  // namespace vantely
