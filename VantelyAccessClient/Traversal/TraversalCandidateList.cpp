/*
 * Judges and orders candidate endpoints. Both list functions sort by address and port, which puts
 * equal endpoints side by side for the duplicate check or removal. normalizedCandidates does not
 * check the addresses; that is left to the acceptance functions.
 */
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"

#include <algorithm>
#include <tuple>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {
namespace {

bool addressThenPort(const TraversalEndpoint& a, const TraversalEndpoint& b) {
    return std::tie(a.address, a.port) < std::tie(b.address, b.port);
}

}  // namespace

bool isAcceptableCandidate(const TraversalEndpoint& candidate, bool allowLoopback) {
    if (candidate.port == 0) return false;
    // Text that is not a numeric address, such as a host name, yields no bytes and is refused.
    auto address = numericAddressBytes(candidate.address);
    return address && isUsableCandidateAddress(*address, allowLoopback);
}

bool isAcceptableCandidateList(const std::vector<TraversalEndpoint>& candidates, bool allowLoopback) {
    // Tested first, so an oversized list is never copied or sorted.
    if (candidates.size() > maximumTraversalCandidates) return false;
    auto sorted = candidates;
    std::sort(sorted.begin(), sorted.end(), addressThenPort);
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    return std::all_of(candidates.begin(), candidates.end(),
                       [&](const auto& candidate) { return isAcceptableCandidate(candidate, allowLoopback); });
}

std::vector<TraversalEndpoint> normalizedCandidates(std::vector<TraversalEndpoint> candidates) {
    std::sort(candidates.begin(), candidates.end(), addressThenPort);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Cut after duplicates are gone: 17 endpoints with one repeated keep all 16 distinct ones.
    if (candidates.size() > maximumTraversalCandidates) candidates.resize(maximumTraversalCandidates);
    return candidates;
}

}  // namespace vantely
