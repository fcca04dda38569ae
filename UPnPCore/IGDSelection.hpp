#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PortMappingCore/ExternalAddressReport.hpp"
#include "PortMappingCore/NetworkInterface.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"
#include "UPnPCore/DeviceDescription.hpp"
#include "UPnPCore/HTTPEndpoint.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPCore/UPnPServiceType.hpp"

// Which connection service of which gateway to use: the candidates of a
// description and the choice among candidates by what each reported about
// its connection and external address.

namespace vantely {

/// One connection service of one gateway; records made under another identity are refused.
struct IGDIdentity {
    /// The root device's UDN, also for a service of an embedded device.
    std::string udn;
    HTTPEndpoint control;
    UPnPServiceType serviceType;
    std::uint32_t interfaceIndex = 0;

    bool operator==(const IGDIdentity&) const = default;
};

struct IGDCandidate {
    IGDIdentity identity;
    /// The description offers a WANCommonInterfaceConfig service.
    bool isInternetGatewayDevice = false;
    /// Absent until asked, and when asking failed.
    std::optional<UPnPActions::GetStatusInfo::Response> status;
    std::optional<ExternalAddressReport> externalAddress;

    const UPnPServiceType& serviceType() const { return identity.serviceType; }

    /// One candidate per connection service with a control endpoint, in document order.
    static std::vector<IGDCandidate> candidates(const DeviceDescription& description, const NetworkInterface& interface);

    bool operator==(const IGDCandidate&) const = default;
};

/// Smaller is better.
enum class IGDPreference : int { connectedPublic = 1, connectedReserved = 2, disconnected = 3, anyDevice = 4 };

std::optional<IGDPreference> igdPreference(int rawValue);

struct IGDSelection {
    IGDCandidate candidate;
    IGDPreference preference = IGDPreference::anyDevice;
    /// What the external address reveals beyond the router; absent when it is public.
    std::optional<UpstreamTranslation> upstream;

    /// The first candidate of the best preference; nothing for no candidates.
    static std::optional<IGDSelection> select(const std::vector<IGDCandidate>& candidates);

    bool operator==(const IGDSelection&) const = default;
};

}  // namespace vantely
