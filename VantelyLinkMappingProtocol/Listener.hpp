#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Hashing.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkMappingProtocol/MappingFamily.hpp"
#include "VantelyLinkMappingProtocol/MappingTransport.hpp"

namespace vantely {

/// The key of one listening socket to be mapped: demands with equal keys share one mapping.
struct Listener {
    MappingTransport transport = MappingTransport::tcp;
    std::uint16_t port = 0;
    MappingFamily family = MappingFamily::ipv4;

    /// The demand's listener; its id plays no part.
    static Listener of(const MappingDemandSpec& demand) { return {demand.transport, demand.port, demand.family}; }

    friend bool operator==(const Listener&, const Listener&) = default;
    auto fields() const { return std::tie(transport, port, family); }
    static constexpr auto codingFields() {
        return std::tuple{coding::field("transport", &Listener::transport), coding::field("port", &Listener::port),
                          coding::field("family", &Listener::family)};
    }
};

}  // namespace vantely

template <>
struct std::hash<vantely::Listener> {
    std::size_t operator()(const vantely::Listener& listener) const { return vantely::hashFields(listener); }
};
