#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/AddressFamily.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

namespace vantely {

/// What a client wants mapped.
struct MappingIntent {
    TransportProtocol transport = TransportProtocol::tcp;
    /// The local port to be reached from outside.
    std::uint16_t internalPort = 0;
    /// The family in which the mapping is wanted.
    AddressFamily family = AddressFamily::ipv4;
    /// The external port the client would like; none when any will do (and
    /// none is not 0).
    std::optional<std::uint16_t> preferredExternalPort;

    friend bool operator==(const MappingIntent&, const MappingIntent&) = default;
    auto fields() const { return std::tie(transport, internalPort, family, preferredExternalPort); }
};

/// The engine keeps one mapping slot per key, so intents that differ only in
/// their preferred external port share one mapping.
struct MappingKey {
    TransportProtocol transport = TransportProtocol::tcp;
    std::uint16_t internalPort = 0;
    AddressFamily family = AddressFamily::ipv4;

    static MappingKey of(const MappingIntent& intent) { return {intent.transport, intent.internalPort, intent.family}; }

    friend bool operator==(const MappingKey&, const MappingKey&) = default;
    auto fields() const { return std::tie(transport, internalPort, family); }
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingIntent> {
    std::size_t operator()(const vantely::MappingIntent& intent) const noexcept { return vantely::hashFields(intent); }
};

template <>
struct std::hash<vantely::MappingKey> {
    std::size_t operator()(const vantely::MappingKey& key) const noexcept { return vantely::hashFields(key); }
};
