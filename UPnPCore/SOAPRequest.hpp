#pragma once

#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "UPnPCore/UPnPAction.hpp"

namespace vantely {

/// One encoded control request (SOAP 1.1 as the UPnP Device Architecture uses it).
struct SOAPRequest {
    UPnPServiceType serviceType;
    std::string actionName;
    /// The whole UTF-8 envelope: the HTTP body.
    Bytes envelope;

    /// Throws UPnPArgumentFailure: `unsupportedService` before any argument is
    /// built when the service's kind is not the action's, else the action's own.
    template <UPnPAction Action>
    static SOAPRequest make(const Action& action, const UPnPServiceType& serviceType) {
        requireSupported(Action::name, Action::serviceKinds(), serviceType);
        return encoded(serviceType, std::string(Action::name), action.arguments());
    }

    /// The SOAPAction value without its quotes: the service URN, "#", the action name.
    std::string actionHeader() const;

    bool operator==(const SOAPRequest&) const = default;

private:
    static void requireSupported(std::string_view action, const UPnPServiceKinds& kinds,
                                 const UPnPServiceType& serviceType);
    static SOAPRequest encoded(const UPnPServiceType& serviceType, std::string actionName,
                               const SOAPArgumentList& arguments);
};

}  // namespace vantely
