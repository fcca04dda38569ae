#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InterfaceKind.hpp"

namespace vantely {

/// One network interface of this host.
struct NetworkInterface {
    /// The kernel's name (eth0, wlp2s0).
    std::string name;
    /// The kernel's interface index.
    std::uint32_t index = 0;
    InterfaceKind kind = InterfaceKind::other;

    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
    auto fields() const { return std::tie(name, index, kind); }
};

}  // namespace vantely

template <>
struct std::hash<vantely::NetworkInterface> {
    std::size_t operator()(const vantely::NetworkInterface& interface) const noexcept {
        return vantely::hashFields(interface);
    }
};
