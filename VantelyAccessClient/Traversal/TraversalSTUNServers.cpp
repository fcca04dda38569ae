#include "VantelyAccessClient/Traversal/TraversalSTUNServers.hpp"

#include <utility>

#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"

namespace vantely {

std::vector<TraversalEndpoint> suppliedSTUNServers(std::vector<TraversalEndpoint> supplied) {
    if (supplied.size() > largestSTUNServerCount) supplied.resize(largestSTUNServerCount);
    return supplied;
}

std::vector<TraversalEndpoint> resolvedSTUNServers(std::vector<TraversalEndpoint> configuredHost,
                                                   const std::vector<TraversalEndpoint>& publicServer) {
    auto servers = std::move(configuredHost);
    servers.insert(servers.end(), publicServer.begin(), publicServer.end());
    // The candidate order (address text, then port, without repeats) is the one a round needs.
    return suppliedSTUNServers(normalizedCandidates(std::move(servers)));
}

}  // namespace vantely
