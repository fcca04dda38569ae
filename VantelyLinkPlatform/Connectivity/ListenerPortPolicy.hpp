#pragma once

#include <cstdint>

#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"

namespace vantely {

/// The ports a listener routed through the mapping client of one role may
/// use. The two roles' ranges split the dynamic ports so the worker's and the
/// application's listeners never compete for one router mapping.
struct ListenerPortPolicy {
    /// A closed range of ports.
    struct Ports {
        std::uint16_t lowest = 0;
        std::uint16_t highest = 0;

        constexpr bool contains(std::uint16_t port) const { return lowest <= port && port <= highest; }
        friend bool operator==(const Ports&, const Ports&) = default;
    };

    MappingClientRole role = MappingClientRole::app;

    constexpr Ports ports() const {
        return role == MappingClientRole::worker ? Ports{49152, 57343} : Ports{57344, 65535};
    }

    friend bool operator==(const ListenerPortPolicy&, const ListenerPortPolicy&) = default;
};

}  // namespace vantely
