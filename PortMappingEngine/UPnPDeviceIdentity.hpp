#pragma once

#include <functional>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// The UPnP gateway device and connection service a UPnP mapping was made
/// through. JSON: an object of the three texts.
struct UPnPDeviceIdentity {
    /// The device's unique device name.
    std::string udn;
    /// The control URL of the WAN connection service that took the request.
    std::string controlURL;
    /// That service's type URN.
    std::string serviceType;

    friend bool operator==(const UPnPDeviceIdentity&, const UPnPDeviceIdentity&) = default;
    auto fields() const { return std::tie(udn, controlURL, serviceType); }
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("udn", &UPnPDeviceIdentity::udn), field("controlURL", &UPnPDeviceIdentity::controlURL),
                          field("serviceType", &UPnPDeviceIdentity::serviceType)};
    }
};

}  // namespace vantely

template <>
struct std::hash<vantely::UPnPDeviceIdentity> {
    std::size_t operator()(const vantely::UPnPDeviceIdentity& device) const noexcept {
        return vantely::hashFields(device);
    }
};
