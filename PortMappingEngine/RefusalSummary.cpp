/*
 * Reduces a chain's refusals to one reason by scanning the whole list again for each favoured
 * case, so precedence beats position in the chain.
 */
#include "PortMappingEngine/RefusalSummary.hpp"

#include <algorithm>

namespace vantely {

namespace {

template <class Case>
bool anyRefusalIs(const std::vector<ProviderFailure>& failures) {
    return std::any_of(failures.begin(), failures.end(), [](const ProviderFailure& failure) {
        return std::holds_alternative<Case>(failure.reason.value);
    });
}

}  // namespace

MappingUnavailability summarize(const std::vector<ProviderFailure>& failures) {
    using Reason = MappingUnavailability;
    // Has to come before the final return, since back() on an empty vector is undefined.
    if (failures.empty()) return {Reason::Unsupported{}};
    if (anyRefusalIs<Reason::PermissionDenied>(failures)) return {Reason::PermissionDenied{}};
    if (anyRefusalIs<Reason::Conflict>(failures)) return {Reason::Conflict{}};
    if (anyRefusalIs<Reason::OnlyPermanentLeases>(failures)) return {Reason::OnlyPermanentLeases{}};
    return failures.back().reason;
}

}  // namespace vantely
