/*
 * Reads a device description from XML into two views of the same content: a tree of devices with
 * their services, and a flat list of services, each with its nearest device. parse() fixes the
 * base endpoint first, since every service URL is resolved against it. Both views walk the
 * elements with eachDeviceOrService(), and the lookups at the end of the file search the flat list
 * alone.
 */
#include "UPnPCore/DeviceDescription.hpp"

#include <algorithm>

namespace vantely {
namespace {

using Element = LenientXML::Element;

// Looks at direct children only, so a device without a friendlyName doesn't take that of a device
// nested in it.
std::string childText(const Element& element, std::string_view name) {
    const auto* found = element.child(name);
    return found ? found->trimmedText() : std::string();
}

// Searches at any depth and takes the last match, so a value inside an extra wrapper is still
// found and a repeated one overrides the earlier.
std::string lastDescendantText(const Element& element, std::string_view name) {
    const auto* found = element.lastDescendant(name);
    return found ? found->trimmedText() : std::string();
}

/// The service of a service element, or nothing when its type is unusable.
std::optional<UPnPService> service(const Element& element, const HTTPEndpoint& base) {
    auto type = UPnPServiceType::parse(lastDescendantText(element, "serviceType"));
    if (!type) return std::nullopt;
    UPnPService built{*type,
                      lastDescendantText(element, "serviceId"),
                      lastDescendantText(element, "controlURL"),
                      lastDescendantText(element, "eventSubURL"),
                      lastDescendantText(element, "SCPDURL"),
                      {},
                      {},
                      {}};
    // The paths stay as written beside the endpoints. An empty controlURL leaves `control` absent,
    // yet the service is kept.
    built.control = HTTPEndpoint::resolved(built.controlPath, base);
    built.eventSub = HTTPEndpoint::resolved(built.eventSubPath, base);
    built.scpd = HTTPEndpoint::resolved(built.scpdPath, base);
    return built;
}

/// Calls `visit` with each device or service element found below `element`'s
/// children, looking through any other wrapper; never below a device or a
/// service. Iterative, in document order.
template <class Visit>
void eachDeviceOrService(const Element& element, Visit visit) {
    // A stack of elements still to visit, filled in reverse so that the first child is popped
    // first. Children A, W(B, C), D are pushed as D, W, A; once A and W are popped, C and B go on
    // top of D, which gives A, B, C, D.
    std::vector<const Element*> waiting;
    for (auto each = element.children.rbegin(); each != element.children.rend(); ++each) waiting.push_back(&*each);
    while (!waiting.empty()) {
        const auto* next = waiting.back();
        waiting.pop_back();
        if (next->name == "device" || next->name == "service") {
            visit(*next);
            // What lies below a device belongs to that device, so the visitor descends into it
            // itself; going on here would report its services twice.
            continue;
        }
        for (auto each = next->children.rbegin(); each != next->children.rend(); ++each) waiting.push_back(&*each);
    }
}

/// Recursion follows nested device elements, at most the XML depth limit deep.
UPnPDevice device(const Element& element, const HTTPEndpoint& base) {
    UPnPDevice built{childText(element, "deviceType"), childText(element, "friendlyName"),
                     childText(element, "manufacturer"), childText(element, "modelName"),
                     childText(element, "modelNumber"), childText(element, "UDN"), {}, {}};
    eachDeviceOrService(element, [&](const Element& found) {
        if (found.name == "device") {
            built.devices.push_back(device(found, base));
        } else if (auto accepted = service(found, base)) {
            built.services.push_back(std::move(*accepted));
        }
    });
    return built;
}

// Flattens the services below `element`. A service found directly gets the type and UDN passed in,
// and a nested device starts a new call with its own, so each service carries its nearest device,
// not the root.
void appendLocations(const Element& element, const std::string& deviceType, const std::string& udn,
                     const HTTPEndpoint& base, std::vector<UPnPServiceLocation>& locations) {
    eachDeviceOrService(element, [&](const Element& found) {
        if (found.name == "device") {
            appendLocations(found, childText(found, "deviceType"), childText(found, "UDN"), base, locations);
        } else if (auto accepted = service(found, base)) {
            locations.push_back({deviceType, udn, std::move(*accepted)});
        }
    });
}

std::optional<UPnPServiceLocation> lastOfKind(const std::vector<UPnPServiceLocation>& locations,
                                              UPnPServiceType::Kind kind) {
    // The reverse search makes the last of several services of one kind win.
    auto found = std::find_if(locations.rbegin(), locations.rend(), [&](const UPnPServiceLocation& location) {
        return location.service.serviceType.kind() == kind;
    });
    if (found == locations.rend()) return std::nullopt;
    return *found;
}

}  // namespace

DeviceDescription DeviceDescription::parse(ByteView bytes, const HTTPEndpoint& location, const XMLLimits& limits) {
    using Kind = DeviceDescriptionError::Kind;
    Element document;
    try {
        document = LenientXML::parse(bytes, limits);
    } catch (const XMLScanFailure& failure) {
        raiseError(DeviceDescriptionError{Kind::xml, failure.code()});
    }
    // The XML root element itself is never taken for the device, whatever its name.
    const Element* rootElement = nullptr;
    // Stops at the first match. The pointer leads into `document`, which must stay alive and
    // unchanged while it is used below.
    for (auto top = document.children.begin(); top != document.children.end() && !rootElement; ++top)
        rootElement = top->descendant("device");
    if (!rootElement) raiseError(DeviceDescriptionError{Kind::missingRootDevice});
    auto base = HTTPEndpoint::absolute(lastDescendantText(document, "URLBase")).value_or(location);
    DeviceDescription description{location, base, device(*rootElement, base), std::nullopt, {}};
    // An empty element gives an empty string, an absent one no value.
    if (const auto* presentation = rootElement->child("presentationURL"))
        description.presentationURL = presentation->trimmedText();
    // Starts from the whole document, not from rootElement, so services beside the root device are
    // listed too; one outside any device gets an empty type and UDN.
    for (const auto& top : document.children) appendLocations(top, {}, {}, base, description.serviceLocations);
    return description;
}

std::vector<UPnPServiceLocation> DeviceDescription::connectionServices() const {
    std::vector<UPnPServiceLocation> found;
    std::copy_if(serviceLocations.begin(), serviceLocations.end(), std::back_inserter(found),
                 [](const UPnPServiceLocation& location) { return location.service.serviceType.isConnectionService(); });
    return found;
}

std::optional<UPnPServiceLocation> DeviceDescription::ipv6FirewallControl() const {
    return lastOfKind(serviceLocations, UPnPServiceType::Kind::wanIPv6FirewallControl);
}

std::optional<UPnPServiceLocation> DeviceDescription::commonInterfaceConfig() const {
    return lastOfKind(serviceLocations, UPnPServiceType::Kind::wanCommonInterfaceConfig);
}

}  // namespace vantely
