#include "VantelyAccessClient/Traversal/TraversalSTUNServers.hpp"

#include <algorithm>
#include <tuple>

namespace vantely {

std::vector<TraversalEndpoint> suppliedSTUNServers(std::vector<TraversalEndpoint> supplied) {
    if (supplied.size() > largestSTUNServerCount) supplied.resize(largestSTUNServerCount);
    return supplied;
}

std::vector<TraversalEndpoint> resolvedSTUNServers(std::vector<TraversalEndpoint> configuredHost,
                                                   const std::vector<TraversalEndpoint>& publicServer) {
    auto servers = std::move(configuredHost);
    servers.insert(servers.end(), publicServer.begin(), publicServer.end());
    std::sort(servers.begin(), servers.end(), [](const TraversalEndpoint& a, const TraversalEndpoint& b) {
        return std::tie(a.address, a.port) < std::tie(b.address, b.port);
    });
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return suppliedSTUNServers(std::move(servers));
}

}  // namespace vantely
