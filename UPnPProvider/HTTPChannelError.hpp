#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "UPnPCore/HTTPResponse.hpp"
#include "PortMappingCore/DescribedFailure.hpp"

// Why one exchange with a router failed, and whether the request may have
// reached it: an action that may have arrived may have changed the router.

namespace vantely {

struct HTTPChannelReason {
    VANTELY_NESTED_ENUM(Kind, wrongLink, timedOut, cancelled, connectionFailed, diverted, malformedResponse,
                        redirectRefused)

    Kind kind = Kind::wrongLink;
    /// `connectionFailed`: the connection error's text, "data before the
    /// request was sent" or "connection closed".
    std::string text;
    /// `diverted`: the addresses the connection ran between (absent when unknown).
    std::optional<InternetAddress> local;
    std::optional<InternetAddress> remote;
    /// `malformedResponse`.
    HTTPParseError parseError;
    /// `redirectRefused`.
    std::int64_t statusCode = 0;

    /// The case name with its values: connectionFailed("connection closed"),
    /// diverted(local: 10.0.0.2, remote: nil), malformedResponse(truncated),
    /// redirectRefused(statusCode: 301). A parse error shows only its case, so
    /// no router text reaches a log through it.
    std::string description() const;
    bool operator==(const HTTPChannelReason&) const = default;
};

struct HTTPChannelError {
    HTTPChannelReason reason;
    bool requestMayHaveArrived = false;

    /// The reason's description, then " (request not sent)" when it was not.
    std::string description() const;
    bool operator==(const HTTPChannelError&) const = default;
};

using HTTPChannelFailure = DescribedFailure<HTTPChannelError>;

}  // namespace vantely
