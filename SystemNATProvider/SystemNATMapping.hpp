#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

namespace vantely {

/// A mapping the system's NAT mapping service reports as made.
struct SystemNATMapping {
    InternetAddress externalAddress;
    std::uint16_t externalPort = 0;
    /// The transport of the answer, which need not be the request's.
    TransportProtocol transport = TransportProtocol::tcp;
    std::uint16_t internalPort = 0;
    /// Seconds granted.
    std::uint32_t remainingLifetime = 0;

    friend bool operator==(const SystemNATMapping&, const SystemNATMapping&) = default;
    auto fields() const { return std::tie(externalAddress, externalPort, transport, internalPort, remainingLifetime); }
};

}  // namespace vantely

template <>
struct std::hash<vantely::SystemNATMapping> {
    std::size_t operator()(const vantely::SystemNATMapping& mapping) const noexcept {
        return vantely::hashFields(mapping);
    }
};
