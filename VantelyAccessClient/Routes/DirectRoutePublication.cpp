/*
 * Turns what is known about a host's reachability into a short list of direct candidates with a
 * stable order. The constructor normalises both inputs once; candidates() then combines them with
 * the address the service last saw and leaves the object unchanged. Both rely on limit(), which
 * filters, groups by address bytes and orders, so the order of the input does not show in the
 * result.
 */
#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>

namespace vantely {

namespace {

constexpr std::size_t publishedCandidateCount = 8;

/// Candidates of one address (by bytes), in port order, one per port.
struct PublicationAddressGroup {
    Bytes address;
    std::vector<DirectRouteCandidate> candidates;
};

/// IPv4 groups and IPv6 groups, each ascending by address bytes, taken in
/// turn starting with IPv4; the longer family's remainder follows.
std::vector<PublicationAddressGroup> interleavedByFamily(std::map<Bytes, std::vector<DirectRouteCandidate>> groups) {
    std::vector<PublicationAddressGroup> ipv4, ipv6, ordered;
    // std::map orders the byte keys as unsigned values from the first byte on.
    for (auto& [address, candidates] : groups)
        (address.size() == 4 ? ipv4 : ipv6).push_back({address, std::move(candidates)});
    for (std::size_t index = 0; index < std::max(ipv4.size(), ipv6.size()); ++index) {
        if (index < ipv4.size()) ordered.push_back(std::move(ipv4[index]));
        if (index < ipv6.size()) ordered.push_back(std::move(ipv6[index]));
    }
    return ordered;
}

}  // namespace

DirectRoutePublication::DirectRoutePublication(std::vector<DirectRouteCandidate> explicitCandidates,
                                               std::vector<std::uint16_t> mappedTCPPorts)
    : explicitCandidates(limit(explicitCandidates, publishedCandidateCount, publishedCandidateCount)) {
    // Low ports and duplicates go before the cut to eight, so they cannot take the place of a
    // usable port. If more than eight remain, the highest are dropped.
    std::erase_if(mappedTCPPorts, [](std::uint16_t port) { return port < DirectRouteCandidate::smallestEligiblePort; });
    std::sort(mappedTCPPorts.begin(), mappedTCPPorts.end());
    // std::unique removes only neighbouring equals and therefore needs the sort above.
    mappedTCPPorts.erase(std::unique(mappedTCPPorts.begin(), mappedTCPPorts.end()), mappedTCPPorts.end());
    if (mappedTCPPorts.size() > publishedCandidateCount) mappedTCPPorts.resize(publishedCandidateCount);
    this->mappedTCPPorts = std::move(mappedTCPPorts);
}

std::vector<DirectRouteCandidate> DirectRoutePublication::limit(const std::vector<DirectRouteCandidate>& candidates,
                                                                std::size_t total, std::size_t perAddress) {
    auto sorted = candidates;
    // Groups are filled in this order, so each one ends up ascending by port. Where two texts
    // spell the same address bytes with the same port, the smaller text comes first and is the one
    // kept.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& left, const auto& right) {
        return std::tie(left.port, left.address) < std::tie(right.port, right.address);
    });

    std::map<Bytes, std::vector<DirectRouteCandidate>> groups;
    for (auto& candidate : sorted) {
        if (!candidate.isPublic()) continue;
        auto address = candidate.parseAddressBytes();
        if (!address) continue;
        auto& group = groups[*address];
        bool portTaken = std::any_of(group.begin(), group.end(),
                                     [&](const DirectRouteCandidate& kept) { return kept.port == candidate.port; });
        if (!portTaken) group.push_back(std::move(candidate));
    }

    auto ordered = interleavedByFamily(std::move(groups));
    std::vector<DirectRouteCandidate> result;
    // With a total of 4 and 2 per address, address A on ports 50000 and 50001 and a later address
    // B on 50000 give A:50000, B:50000, A:50001.
    for (std::size_t round = 0; round < perAddress; ++round) {
        for (const auto& group : ordered) {
            if (group.candidates.size() <= round) continue;
            if (result.size() >= total) return result;
            result.push_back(group.candidates[round]);
        }
    }
    return result;
}

std::vector<DirectRouteCandidate> DirectRoutePublication::candidates(
    const std::optional<std::string>& observedAddress) const {
    auto isObserved = [&](const DirectRouteCandidate& candidate) {
        return observedAddress && candidate.sameAddress(*observedAddress);
    };
    std::vector<DirectRouteCandidate> kept;
    std::copy_if(explicitCandidates.begin(), explicitCandidates.end(), std::back_inserter(kept),
                 [&](const DirectRouteCandidate& candidate) {
                     return candidate.addressFamily() == 4 || isObserved(candidate);
                 });
    // A mapped port needs the observed address to become a candidate, so without one only the
    // explicit IPv4 entries remain.
    if (!observedAddress) return kept;

    std::vector<DirectRouteCandidate> mapped;
    // Port 0 is a placeholder here; the temporary is only asked for its address family.
    if (DirectRouteCandidate{*observedAddress, 0}.addressFamily() == 4)
        for (auto port : mappedTCPPorts) mapped.push_back(DirectRouteCandidate{*observedAddress, port});
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(mapped), isObserved);

    // A mapped port may repeat an explicit entry on the observed address; limit() merges the two.
    auto published = limit(mapped, publishedCandidateCount, publishedCandidateCount);
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(published),
                 [&](const DirectRouteCandidate& candidate) { return !isObserved(candidate); });
    // The cut takes from the tail: with three candidates on the observed address and seven others,
    // the last two others are dropped.
    if (published.size() > publishedCandidateCount) published.resize(publishedCandidateCount);
    return published;
}

}  // namespace vantely
