#pragma once

#include <string>

#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/UPnPActionErrors.hpp"
#include "PortMappingCore/DescribedFailure.hpp"
#include "UPnPProvider/HTTPChannelError.hpp"

// Why a control action got no answer it could read: its arguments were
// refused (nothing sent), the channel failed, or the answer was neither the
// action's response nor a fault. A fault itself is an answer, not an error.

namespace vantely {

struct UPnPControlError {
    VANTELY_NESTED_ENUM(Kind, argument, transport, response)

    Kind kind = Kind::argument;
    UPnPArgumentError argument;
    HTTPChannelError transport;
    SOAPResponseError response;

    /// False for `argument`, the channel's own flag for `transport`, true for `response`.
    bool requestMayHaveArrived() const;
    /// "argument outOfRange", "transport timedOut",
    /// "transport connectionFailed(\"...\") (request not sent)", "response httpStatus".
    std::string description() const;
    bool operator==(const UPnPControlError&) const = default;
};

using UPnPControlFailure = DescribedFailure<UPnPControlError>;

}  // namespace vantely
