#include "VantelyAccessClient/Relay/HostControlCandidates.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"

namespace vantely {

namespace {

/// A heartbeat carries at most this many candidates, and the limit keeps at
/// most this many per address family and in total.
constexpr std::size_t advertisedCandidateLimit = 8;

std::optional<int> candidateTextFamily(const std::string& address) {
    return DirectRouteCandidate{address, DirectRouteCandidate::smallestEligiblePort}.addressFamily();
}

bool sameAddressText(const std::string& left, const std::string& right) {
    return DirectRouteCandidate{left, DirectRouteCandidate::smallestEligiblePort}.sameAddress(right);
}

/// The candidates an observation proves, or none when it does not hold (a
/// stale, foreign or badly signed observation is simply not evidence).
std::vector<DirectRouteCandidate> observationProof(const DirectSourceObservation& observation,
                                                   const HostCandidateInputs& inputs) {
    const RendezvousRequest& open = inputs.request.payload;
    try {
        return observation.candidates(open.route, open.device, inputs.leaseID, inputs.now);
    } catch (const std::exception&) {
        return {};
    }
}

/// The owner's candidates at the observed address that the observation proves: same port
/// and same address bytes as one it vouches for.
void appendObservationConfirmed(std::vector<DirectRouteCandidate>& confirmed,
                                const DirectSourceObservation& observation, const HostCandidateInputs& inputs) {
    auto proven = observationProof(observation, inputs);
    if (proven.empty()) return;
    for (auto& candidate : inputs.candidates(observation.address)) {
        bool vouched = std::any_of(proven.begin(), proven.end(), [&](const DirectRouteCandidate& valid) {
            return valid.port == candidate.port && candidate.sameAddress(valid.address);
        });
        if (vouched) confirmed.push_back(std::move(candidate));
    }
}

}  // namespace

std::vector<DirectRouteCandidate> currentHostCandidates(const HostCandidateInputs& inputs) {
    const auto base = inputs.candidates(inputs.observed);

    std::vector<DirectRouteCandidate> confirmed;
    if (inputs.observed)
        std::copy_if(base.begin(), base.end(), std::back_inserter(confirmed),
                     [&](const DirectRouteCandidate& candidate) { return candidate.sameAddress(*inputs.observed); });
    for (const auto& observation : inputs.observations) appendObservationConfirmed(confirmed, observation, inputs);

    auto eligible = [&](const DirectRouteCandidate& candidate) {
        return inputs.ipv6 || candidate.addressFamily() == 4;
    };
    std::erase_if(confirmed, [&](const DirectRouteCandidate& candidate) { return !eligible(candidate); });

    auto result = DirectRoutePublication::limit(confirmed, advertisedCandidateLimit, advertisedCandidateLimit);
    const auto limitedCount = result.size();
    for (const auto& candidate : base) {
        auto limitedEnd = result.begin() + static_cast<std::ptrdiff_t>(limitedCount);
        if (eligible(candidate) && std::find(result.begin(), limitedEnd, candidate) == limitedEnd)
            result.push_back(candidate);
    }
    if (result.size() > advertisedCandidateLimit) result.resize(advertisedCandidateLimit);
    return result;
}

std::vector<DirectSourcePlan> pendingSourcePlans(std::vector<DirectSourcePlan> plans,
                                                 const std::optional<std::string>& observed) {
    const auto ipv4Plans = std::count_if(plans.begin(), plans.end(), [](const DirectSourcePlan& plan) {
        return candidateTextFamily(plan.localAddress) == 4;
    });
    const bool observedIPv4 = observed && candidateTextFamily(*observed) == 4;
    std::erase_if(plans, [&](const DirectSourcePlan& plan) {
        // A lone IPv4 source shows the address the service saw at registration.
        bool loneIPv4Seen = ipv4Plans == 1 && observedIPv4 && candidateTextFamily(plan.localAddress) == 4;
        bool isObserved = observed && sameAddressText(plan.localAddress, *observed);
        return loneIPv4Seen || isObserved;
    });
    return plans;
}

}  // namespace vantely
