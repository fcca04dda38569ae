#pragma once

#include <exception>
#include <string>

#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/UPnPActionErrors.hpp"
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

class UPnPControlFailure : public std::exception {
public:
    explicit UPnPControlFailure(UPnPControlError error) : error_(std::move(error)), text_(error_.description()) {}
    const UPnPControlError& error() const noexcept { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    UPnPControlError error_;
    std::string text_;
};

}  // namespace vantely
