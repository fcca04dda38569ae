/*
 * Lists the connection services of a device description as candidates and chooses one of them.
 * Candidates start with no status and no external address; the caller has to fill these in between
 * the two steps, because selection ranks purely from what the candidates hold. A gateway candidate
 * still lacking a status ranks as disconnected.
 */
#include "UPnPCore/IGDSelection.hpp"

namespace vantely {
namespace {

IGDPreference preferenceOf(const IGDCandidate& candidate, const std::optional<UpstreamTranslation>& upstream) {
    if (!candidate.isInternetGatewayDevice) return IGDPreference::anyDevice;
    if (!candidate.status || !candidate.status->isConnected()) return IGDPreference::disconnected;
    return upstream ? IGDPreference::connectedReserved : IGDPreference::connectedPublic;
}

}  // namespace

std::vector<IGDCandidate> IGDCandidate::candidates(const DeviceDescription& description,
                                                   const NetworkInterface& interface) {
    std::vector<IGDCandidate> found;
    bool gateway = description.isInternetGatewayDevice();
    for (const auto& location : description.connectionServices()) {
        if (!location.service.control) continue;
        IGDIdentity identity{description.root.udn, *location.service.control, location.service.serviceType,
                             interface.index};
        found.push_back({std::move(identity), gateway, std::nullopt, std::nullopt});
    }
    return found;
}

std::optional<IGDPreference> igdPreference(int rawValue) {
    // The bounds are the first and last values of IGDPreference and must move with them; 0 or 5
    // would otherwise become a preference without a name.
    if (rawValue < 1 || rawValue > 4) return std::nullopt;
    return static_cast<IGDPreference>(rawValue);
}

std::optional<IGDSelection> IGDSelection::select(const std::vector<IGDCandidate>& candidates) {
    std::optional<IGDSelection> best;
    for (const auto& candidate : candidates) {
        auto upstream = upstreamTranslation(candidate.externalAddress.value_or(ExternalAddressReport{ExternalAddressReport::Empty{}}));
        auto preference = preferenceOf(candidate, upstream);
        // Strictly less keeps the earlier candidate on a tie, so input order decides between
        // equals.
        if (!best || preference < best->preference) best = IGDSelection{candidate, preference, upstream};
    }
    return best;
}

}  // namespace vantely
