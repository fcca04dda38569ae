#include "VantelyAccessClient/Traversal/TraversalSTUNServers.hpp"

#include <utility>

#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"

namespace vantely {

std::vector<TraversalEndpoint> suppliedSTUNServers(std::vector<TraversalEndpoint> supplied) {
    if (supplied.size() > largestSTUNServerCount) supplied.resize(largestSTUNServerCount);
    return supplied;
}

std::vector<TraversalEndpoint> resolvedSTUNServers(std::vector<std::vector<TraversalEndpoint>> eachServer) {
    std::vector<TraversalEndpoint> servers;
    for (auto& endpoints : eachServer) servers.insert(servers.end(), endpoints.begin(), endpoints.end());
    // The candidate order (address text, then port, without repeats) is the one a round needs.
    return suppliedSTUNServers(normalizedCandidates(std::move(servers)));
}

}  // namespace vantely
