#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "UPnPCore/LenientXML.hpp"
#include "UPnPCore/UPnPAction.hpp"
#include "UPnPCore/UPnPFault.hpp"

// Reads the router's answer to a control request: the action's typed
// response, a UPnP fault (an outcome, not an error), or one precise error.
// Precedence: the XML limits, then the fault rules, then the HTTP status, then
// the response element, then the argument structure, then the decoder.

namespace vantely {

/// The response, or the fault the gateway answered with.
template <class Response>
using SOAPOutcome = std::variant<Response, UPnPFault>;

struct SOAPResponseError {
    VANTELY_NESTED_ENUM(Kind, xml, httpStatus, missingResponse, conflictingFault, malformedArgument, decode)

    Kind kind = Kind::xml;
    XMLScanError xml = XMLScanError::tooLarge;
    std::int64_t statusCode = 0;
    /// The expected response element of `missingResponse`, the offending
    /// argument of `malformedArgument`.
    std::string name;
    UPnPDecodeError decode;

    bool operator==(const SOAPResponseError&) const = default;
};

using SOAPResponseFailure = Raised<SOAPResponseError>;

namespace SOAPResponse {

/// The output arguments of the response element of `action`, or the fault.
/// Throws SOAPResponseFailure.
SOAPOutcome<SOAPArguments> arguments(std::string_view action, std::int64_t statusCode, ByteView body,
                                     const XMLLimits& limits);

/// As `arguments`, the success decoded by the action; its UPnPDecodeFailure
/// becomes `decode`. A fault is returned without calling the decoder.
template <UPnPAction Action>
SOAPOutcome<typename Action::Response> decode(std::int64_t statusCode, ByteView body, const XMLLimits& limits) {
    auto outcome = arguments(Action::name, statusCode, body, limits);
    if (auto* fault = std::get_if<UPnPFault>(&outcome)) return *fault;
    try {
        return Action::decode(std::get<SOAPArguments>(outcome));
    } catch (const UPnPDecodeFailure& failure) {
        SOAPResponseError error;
        error.kind = SOAPResponseError::Kind::decode;
        error.decode = failure.error();
        raiseError(std::move(error));
    }
}

}  // namespace SOAPResponse
}  // namespace vantely
