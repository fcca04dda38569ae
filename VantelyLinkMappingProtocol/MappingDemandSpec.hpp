/*
 * Describes one demanded listener as a plain value that can be compared, hashed and coded field by
 * field.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Hashing.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyLinkMappingProtocol/MappingFamily.hpp"
#include "VantelyLinkMappingProtocol/MappingTransport.hpp"

namespace vantely {

/// One listener a client wants reachable from outside; `id` names the demand
/// within the client's declaration.
struct MappingDemandSpec {
    UUID id;
    MappingTransport transport = MappingTransport::tcp;
    // The default of 0 is a placeholder that MappingCommand::validated refuses, so a real port
    // must be set.
    std::uint16_t port = 0;
    MappingFamily family = MappingFamily::ipv4;

    friend bool operator==(const MappingDemandSpec&, const MappingDemandSpec&) = default;
    // Includes the id, unlike Listener::of, so two demands for the same socket under different ids
    // stay distinct here. These are the members equality compares, and a hash must agree with
    // equality.
    auto fields() const { return std::tie(id, transport, port, family); }
    static constexpr auto codingFields() {
        return std::tuple{
            coding::field("id", &MappingDemandSpec::id), coding::field("transport", &MappingDemandSpec::transport),
            coding::field("port", &MappingDemandSpec::port), coding::field("family", &MappingDemandSpec::family)};
    }
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingDemandSpec> {
    std::size_t operator()(const vantely::MappingDemandSpec& demand) const { return vantely::hashFields(demand); }
};
