#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "UPnPCore/HTTPEndpoint.hpp"
#include "UPnPCore/LenientXML.hpp"
#include "UPnPCore/RaisedError.hpp"
#include "UPnPCore/UPnPServiceType.hpp"

// A gateway's UPnP device description, read leniently: absent elements give
// empty text, a service with an unusable type is left out, an unresolvable URL
// leaves its endpoint absent and an unusable URLBase falls back to the
// document's own location. Only the XML limits and a document without any
// device fail it.

namespace vantely {

struct UPnPService {
    UPnPServiceType serviceType;
    std::string serviceId;
    std::string controlPath;
    std::string eventSubPath;
    std::string scpdPath;
    std::optional<HTTPEndpoint> control;
    std::optional<HTTPEndpoint> eventSub;
    std::optional<HTTPEndpoint> scpd;

    bool operator==(const UPnPService&) const = default;
};

struct UPnPDevice {
    std::string deviceType;
    std::string friendlyName;
    std::string manufacturer;
    std::string modelName;
    std::string modelNumber;
    std::string udn;
    std::vector<UPnPService> services;
    std::vector<UPnPDevice> devices;

    bool operator==(const UPnPDevice&) const = default;
};

/// A service with the type and UDN of the nearest device element around it.
struct UPnPServiceLocation {
    std::string deviceType;
    std::string deviceUDN;
    UPnPService service;

    bool operator==(const UPnPServiceLocation&) const = default;
};

struct DeviceDescriptionError {
    VANTELY_NESTED_ENUM(Kind, xml, missingRootDevice)

    Kind kind = Kind::xml;
    /// The XML reader's error, for `xml`.
    XMLScanError xml = XMLScanError::tooLarge;

    bool operator==(const DeviceDescriptionError&) const = default;
};

using DeviceDescriptionFailure = Raised<DeviceDescriptionError>;

struct DeviceDescription {
    /// Throws DeviceDescriptionFailure.
    static DeviceDescription parse(ByteView document, const HTTPEndpoint& location, const XMLLimits& limits);

    HTTPEndpoint location;
    /// The last URLBase when it is a usable endpoint, else `location`.
    HTTPEndpoint base;
    UPnPDevice root;
    std::optional<std::string> presentationURL;
    std::vector<UPnPServiceLocation> serviceLocations;

    /// WANIPConnection and WANPPPConnection services, in document order.
    std::vector<UPnPServiceLocation> connectionServices() const;
    /// The last WANIPv6FirewallControl service.
    std::optional<UPnPServiceLocation> ipv6FirewallControl() const;
    /// The last WANCommonInterfaceConfig service.
    std::optional<UPnPServiceLocation> commonInterfaceConfig() const;
    /// Whether it offers a WANCommonInterfaceConfig service; device types are not consulted.
    bool isInternetGatewayDevice() const { return commonInterfaceConfig().has_value(); }

    bool operator==(const DeviceDescription&) const = default;
};

}  // namespace vantely
