/*
 * Builds the SOAP envelope and the action header value for one control request. The public entry
 * point checks that the service's kind suits the action before it asks for the arguments, then has
 * the envelope written around them in list order.
 */
#include "UPnPCore/SOAPRequest.hpp"

#include <algorithm>

#include "UPnPCore/UPnPText.hpp"

namespace vantely {
namespace {

// SOAP 1.1 section 4.1.1 and 5: the envelope namespace and the encoding style.
constexpr std::string_view envelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view encodingStyle = "http://schemas.xmlsoap.org/soap/encoding/";

}  // namespace

std::string SOAPRequest::actionHeader() const { return serviceType.urn() + "#" + actionName; }

void SOAPRequest::requireSupported(std::string_view action, const UPnPServiceKinds& kinds,
                                   const UPnPServiceType& serviceType) {
    // Compares the kind alone; the error carries the full URN, so the caller can see which service
    // was refused.
    if (std::find(kinds.begin(), kinds.end(), serviceType.kind()) != kinds.end()) return;
    raiseError(UPnPArgumentError{UPnPArgumentError::Kind::unsupportedService, std::string(action), serviceType.urn()});
}

SOAPRequest SOAPRequest::encoded(const UPnPServiceType& serviceType, std::string actionName,
                                 const SOAPArgumentList& arguments) {
    std::string text = "<?xml version=\"1.0\"?>\r\n";
    text += "<s:Envelope xmlns:s=\"" + std::string(envelopeNamespace) + "\" s:encodingStyle=\"" +
            std::string(encodingStyle) + "\">";
    text += "<s:Body><u:" + actionName + " xmlns:u=\"" + xmlEscaped(serviceType.urn()) + "\">";
    // Values are escaped, but argument and action names go in as given, so an action has to supply
    // names that are valid XML element names.
    for (const auto& argument : arguments)
        text += "<" + argument.name + ">" + xmlEscaped(argument.value) + "</" + argument.name + ">";
    text += "</u:" + actionName + "></s:Body></s:Envelope>\r\n";
    return {serviceType, std::move(actionName), bytesOf(text)};
}

}  // namespace vantely
