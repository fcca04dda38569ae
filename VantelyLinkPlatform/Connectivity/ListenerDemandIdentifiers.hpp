#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"

namespace vantely {

/// The two mapping demands of one listener, named once for its whole life so
/// that the port-mapping service sees the same demand set on every call.
struct ListenerDemandIdentifiers {
    UUID ipv4;
    UUID ipv6;

    static ListenerDemandIdentifiers fresh() { return {UUID::random(), UUID::random()}; }

    /// Nothing before the listener is bound; else TCP over IPv4, then TCP
    /// over IPv6, of `port`.
    std::vector<MappingDemandSpec> demands(std::optional<std::uint16_t> port) const;
};

}  // namespace vantely
