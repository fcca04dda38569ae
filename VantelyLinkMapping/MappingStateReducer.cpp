/*
 * Folds observations into phases, a network condition, unresolved domains and recent gaps, and
 * reads them back as one mapping per listener. apply picks a ReducerStep overload by the
 * observation's case, and that overload writes straight into the reducer. The read side changes
 * nothing: it combines the stored phase with the unresolved domains at each call, so the two can
 * be updated independently and in either order.
 */
#include "VantelyLinkMapping/MappingStateReducer.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "VantelyLinkMapping/MappingWireConversions.hpp"

namespace vantely {
namespace {

using ReducedPhase = ListenerMapping::Phase;

/// What each kind of observation does to the reducer.
struct ReducerStep {
    // Being a reference, it lets the const call operators change the reducer. A step lives only
    // for the visit it is made for.
    MappingStateReducer& reducer;

    // Replaces an earlier outcome, even an installed one, which makes the listener open to fencing
    // again. A request also marks the network eligible, replacing an ineligible condition told
    // before.
    void operator()(const MappingObservation::Requested& requested) const {
        reducer.phases[listenerOf(requested.intent)] = ReducedPhase{ReducedPhase::Requested{}};
        reducer.network = NetworkCondition{NetworkCondition::Eligible{}};
    }
    void operator()(const MappingObservation::Installed& installed) const {
        reducer.phases[listenerOf(installed.intent)] =
            ReducedPhase{ReducedPhase::Installed{endpointOf(installed.lease)}};
        reducer.network = NetworkCondition{NetworkCondition::Eligible{}};
    }
    void operator()(const MappingObservation::Lost& lost) const {
        reducer.phases[listenerOf(lost.intent)] = ReducedPhase{ReducedPhase::Lost{}};
    }
    void operator()(const MappingObservation::Unavailable& unavailable) const {
        reducer.phases[listenerOf(unavailable.intent)] =
            ReducedPhase{ReducedPhase::Unavailable{unavailableReasonOf(unavailable.reason)}};
        // Only ineligibility says something about the network itself. A conflict, for example,
        // concerns this one mapping and leaves the network's condition as it was.
        if (const auto* ineligible = std::get_if<MappingUnavailability::Ineligible>(&unavailable.reason.value))
            reducer.network = NetworkCondition{NetworkCondition::Ineligible{ineligibleReasonOf(ineligible->reason)}};
    }
    // Shares one set with CleanupPending, so a domain reported by both is held once and a single
    // Resolved removes it.
    void operator()(const MappingObservation::SideEffectUncertain& uncertain) const {
        reducer.unresolved.insert(uncertain.domain);
    }
    void operator()(const MappingObservation::CleanupPending& pending) const {
        reducer.unresolved.insert(pending.domain);
    }
    void operator()(const MappingObservation::Resolved& resolved) const { reducer.unresolved.erase(resolved.domain); }
    void operator()(const MappingObservation::OwnedProviderGap& gap) const {
        auto& gaps = reducer.gaps;
        gaps.push_back(gapSummaryOf(gap.report));
        // The ninth report makes the size 9, so the range up to end minus 8 holds just the oldest
        // one, which is erased.
        if (gaps.size() > MappingStateReducer::gapLimit)
            gaps.erase(gaps.begin(), gaps.end() - static_cast<std::ptrdiff_t>(MappingStateReducer::gapLimit));
    }
};

/// Whether `domain` is the router-side identity a mapping of `listener` would take.
bool reducerDomainMatches(const OwnershipDomain& domain, const Listener& listener) {
    // Going through listenerOf keeps this comparison in step with the keys of phases. It reads
    // only transport, port and family, so domains that differ merely in their internal address
    // match the same listener.
    return listenerOf(MappingIntent{domain.transport, domain.internalPort, domain.internalAddress.family(),
                                    std::nullopt}) == listener;
}

}  // namespace

// A new observation case needs an overload in ReducerStep, or this visit does not compile.
void MappingStateReducer::apply(const MappingObservation& observation) {
    std::visit(ReducerStep{*this}, observation.value);
}

std::vector<ListenerMapping> MappingStateReducer::listenerMappings(const std::vector<Listener>& listeners) const {
    std::vector<ListenerMapping> mappings;
    mappings.reserve(listeners.size());
    std::ranges::transform(listeners, std::back_inserter(mappings),
                           [this](const Listener& listener) { return listenerMapping(listener); });
    return mappings;
}

ListenerMapping MappingStateReducer::listenerMapping(const Listener& listener) const {
    const auto stored = phases.find(listener);
    ReducedPhase phase = stored != phases.end() ? stored->second : ReducedPhase{ReducedPhase::Requested{}};
    // The domains are searched only for a requested phase, including the one assumed above when
    // none is stored.
    const bool fenced = std::holds_alternative<ReducedPhase::Requested>(phase.value) &&
                        std::ranges::any_of(unresolved, [&listener](const OwnershipDomain& domain) {
                            return reducerDomainMatches(domain, listener);
                        });
    // Only the local copy changes. The stored phase stays requested, so once the last matching
    // domain is resolved the next call reports requested again.
    if (fenced) phase = ReducedPhase{ReducedPhase::Fenced{}};
    return ListenerMapping{listener, phase};
}

}  // namespace vantely
