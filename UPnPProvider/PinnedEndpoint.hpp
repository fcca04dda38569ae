#pragma once

#include <cstdint>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "UPnPCore/HTTPEndpoint.hpp"
#include "UPnPCore/RaisedError.hpp"

// A router URL that passed the approved link's destination check, and why one
// did not. Only a pinned endpoint is ever contacted, and only through the
// interface it was pinned on.

namespace vantely {

struct DestinationRefusal {
    VANTELY_NESTED_ENUM(Kind, notLiteralHTTP, wrongFamily, offLink, notUnicastHost, ownAddress)

    Kind kind = Kind::notLiteralHTTP;
    /// `notLiteralHTTP`: the first 120 characters of the URL text offered.
    std::string text;
    /// `wrongFamily`, `offLink`, `notUnicastHost`: the refused address.
    InternetAddress address;

    bool operator==(const DestinationRefusal&) const = default;
};

using DestinationRefused = Raised<DestinationRefusal>;

struct PinnedEndpoint {
    HTTPEndpoint endpoint;
    /// The approved link's interface when it was pinned.
    std::uint32_t interfaceIndex = 0;

    std::string description() const { return endpoint.description(); }
    bool operator==(const PinnedEndpoint&) const = default;
};

}  // namespace vantely
