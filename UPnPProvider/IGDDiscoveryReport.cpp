/*
 * Turns the raw results of a discovery into facts about the default router. One function sorts the
 * search's responders into locations to describe, and the other sums up what the described devices
 * at the router's address offer. Both depend on their arguments alone.
 */
#include "UPnPProvider/IGDDiscoveryReport.hpp"

#include <algorithm>
#include <unordered_set>

namespace vantely {

DefaultRouterFinding defaultRouterFinding(const std::vector<DescribedDevice>& devices, const InternetAddress& router) {
    bool heard = false;
    bool allDescribed = true;
    for (const auto& device : devices) {
        if (device.host != router) continue;
        heard = true;
        const auto* description = device.deviceDescription();
        // One connection service settles the finding, even when another device at the router could
        // not be described.
        if (description && !description->connectionServices().empty())
            return DefaultRouterFinding::offersConnectionService;
        allDescribed = allDescribed && description;
    }
    if (!heard) return DefaultRouterFinding::notHeard;
    return allDescribed ? DefaultRouterFinding::offersNoConnectionService : DefaultRouterFinding::notDescribed;
}

OrderedLocations orderedLocations(const std::vector<SSDPResponder>& responders, const InternetAddress& router) {
    OrderedLocations ordered;
    std::vector<std::string> onRouterFromElsewhere;
    std::unordered_set<std::string> seen;
    for (const auto& responder : responders) {
        const auto& location = responder.response.location;
        auto endpoint = HTTPEndpoint::absolute(location);
        // A location that does not parse as an endpoint is compared by its raw text. The first
        // responder fixes the group: a later copy heard from the router itself does not move it.
        if (!seen.insert(endpoint ? endpoint->description() : location).second) continue;
        if (!endpoint || endpoint->address() != router)
            ordered.other.push_back(location);
        else if (responder.source == router)
            ordered.priority.push_back(location);
        else
            onRouterFromElsewhere.push_back(location);
    }
    ordered.priority.insert(ordered.priority.end(), onRouterFromElsewhere.begin(), onRouterFromElsewhere.end());
    return ordered;
}

}  // namespace vantely
