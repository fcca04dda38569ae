#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "UPnPCore/DeviceDescription.hpp"
#include "UPnPCore/IGDSelection.hpp"
#include "UPnPProvider/HTTPChannelError.hpp"
#include "UPnPProvider/PinnedEndpoint.hpp"
#include "UPnPProvider/SSDPSearchTypes.hpp"

// Everything one gateway discovery saw: the search, every device it tried to
// describe with the outcome, what the link's default router offers, the
// probed candidates and the chosen gateway.

namespace vantely {

/// A service whose control URL is pinned to the link.
struct PinnedService {
    UPnPServiceType serviceType;
    PinnedEndpoint control;
    bool operator==(const PinnedService&) const = default;
};

/// A service whose control URL could not be pinned.
struct RefusedService {
    UPnPServiceType serviceType;
    /// As written in the description, cut to 120 characters.
    std::string controlURL;
    DestinationRefusal refusal;
    bool operator==(const RefusedService&) const = default;
};

namespace DescribedDeviceOutcomes {
struct NotFetched {
    bool operator==(const NotFetched&) const = default;
};
struct HTTPStatus {
    std::int64_t statusCode = 0;
    bool operator==(const HTTPStatus&) const = default;
};
}  // namespace DescribedDeviceOutcomes

struct DescribedDevice {
    /// described, refused, fetchFailed, httpStatus, unparsable, notFetched.
    using Outcome = std::variant<DeviceDescription, DestinationRefusal, HTTPChannelError, DescribedDeviceOutcomes::HTTPStatus,
                                 DeviceDescriptionError, DescribedDeviceOutcomes::NotFetched>;

    /// Cut to 120 characters, except for the device standing for the
    /// locations beyond the description cap.
    std::string location;
    /// The location's literal address, pinned or not.
    std::optional<InternetAddress> host;
    Outcome outcome = DescribedDeviceOutcomes::NotFetched{};
    /// Connection services in description order, then the firewall service.
    std::vector<RefusedService> refusedServices;
    std::vector<PinnedService> connectionServices;
    std::optional<PinnedService> firewallService;

    const DeviceDescription* deviceDescription() const { return std::get_if<DeviceDescription>(&outcome); }
    bool operator==(const DescribedDevice&) const = default;
};

VANTELY_ENUM(DefaultRouterFinding, notHeard, notDescribed, offersNoConnectionService, offersConnectionService)

struct UPnPGateway {
    IGDIdentity identity;
    DeviceDescription deviceDescription;
    PinnedService connection;
    std::optional<PinnedService> firewall;
    IGDSelection selection;
    bool operator==(const UPnPGateway&) const = default;
};

struct IGDDiscoveryReport {
    SSDPSearchReport search;
    std::vector<DescribedDevice> devices;
    DefaultRouterFinding defaultRouter = DefaultRouterFinding::notHeard;
    std::vector<IGDCandidate> candidates;
    std::optional<UPnPGateway> gateway;
    bool operator==(const IGDDiscoveryReport&) const = default;
};

/// What the devices at `router` offer.
DefaultRouterFinding defaultRouterFinding(const std::vector<DescribedDevice>& devices, const InternetAddress& router);

/// The responders' locations, first responder of each (normalised) location
/// first: those on the router's address heard from the router, then those on
/// it heard from elsewhere (`priority`), and every other (`other`).
struct OrderedLocations {
    std::vector<std::string> priority;
    std::vector<std::string> other;
};
OrderedLocations orderedLocations(const std::vector<SSDPResponder>& responders, const InternetAddress& router);

}  // namespace vantely
