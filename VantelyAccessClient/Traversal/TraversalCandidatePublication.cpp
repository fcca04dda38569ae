/*
 * Selects mapped endpoints that pass the candidate rule, and merges mapped, reflexive and local
 * endpoints into one list in order of preference. The order matters because the merged list is cut
 * at the candidate limit, so the last ones are lost first.
 */
#include "VantelyAccessClient/Traversal/TraversalCandidatePublication.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"

namespace vantely {

std::vector<TraversalEndpoint> usableMappedEndpoints(const std::vector<TraversalEndpoint>& endpoints,
                                                     bool allowLoopback) {
    std::vector<TraversalEndpoint> usable;
    for (const auto& endpoint : endpoints) {
        // Counts only accepted endpoints, so a refused one takes no place.
        if (usable.size() == largestMappedCount) break;
        if (isAcceptableCandidate(endpoint, allowLoopback)) usable.push_back(endpoint);
    }
    return usable;
}

std::vector<TraversalEndpoint> publishedCandidates(const std::vector<TraversalEndpoint>& mapped,
                                                   const std::vector<TraversalEndpoint>& reflexive,
                                                   const std::vector<TraversalEndpoint>& local) {
    auto learnt = mapped;
    learnt.insert(learnt.end(), reflexive.begin(), reflexive.end());
    auto isMapped = [&](const TraversalEndpoint& endpoint) {
        return std::find(mapped.begin(), mapped.end(), endpoint) != mapped.end();
    };
    std::sort(learnt.begin(), learnt.end(), [&](const TraversalEndpoint& a, const TraversalEndpoint& b) {
        // False sorts before true, so mapped endpoints come first; one that is also reflexive
        // counts as mapped.
        const bool aLearntOnly = !isMapped(a);
        const bool bLearntOnly = !isMapped(b);
        return std::tie(aLearntOnly, a.address, a.port) < std::tie(bLearntOnly, b.address, b.port);
    });
    // Added after the sort, so local endpoints keep their given order and come last. With 14
    // distinct learnt endpoints, only 2 new local ones fit.
    learnt.insert(learnt.end(), local.begin(), local.end());

    std::vector<TraversalEndpoint> published;
    std::unordered_set<TraversalEndpoint> seen;
    for (auto& endpoint : learnt) {
        if (published.size() == maximumTraversalCandidates) break;
        // The set copies the endpoint before it is moved out, and the first occurrence keeps its
        // place.
        if (seen.insert(endpoint).second) published.push_back(std::move(endpoint));
    }
    return published;
}

}  // namespace vantely
