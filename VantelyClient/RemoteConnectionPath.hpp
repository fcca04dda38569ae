#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How a connected session reaches its host: the transport it runs over and,
/// when known, the kind of network route beneath it. The viewer shows it; it
/// carries no address. Both enumerations read from their case names exactly
/// (`caseNamed`), so text in another letter case reads as nothing.
struct RemoteConnectionPath {
    VANTELY_NESTED_ENUM(Kind, directTCP, localTCP, mappedTCP, udp4, udp6, relay);
    VANTELY_NESTED_ENUM(Route, physical, vpn, other, loopback, unknown);

    Kind kind = Kind::directTCP;
    std::optional<Route> route;

    friend bool operator==(const RemoteConnectionPath&, const RemoteConnectionPath&) = default;
};

}  // namespace vantely
