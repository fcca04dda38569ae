#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

namespace vantely {

/// The router-side identity of one mapping: records, leases and observations
/// with equal domains speak of the same mapping slot on the same router.
/// JSON: an object of the five fields, addresses as text and the transport
/// as its protocol number.
struct OwnershipDomain {
    /// The router that holds the mapping.
    InternetAddress router;
    /// The interface towards the router.
    std::string interfaceName;
    /// The local address the mapping forwards to.
    InternetAddress internalAddress;
    TransportProtocol transport = TransportProtocol::tcp;
    /// The local port the mapping forwards to.
    std::uint16_t internalPort = 0;

    friend bool operator==(const OwnershipDomain&, const OwnershipDomain&) = default;
    auto fields() const { return std::tie(router, interfaceName, internalAddress, transport, internalPort); }
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("router", &OwnershipDomain::router),
                          field("interfaceName", &OwnershipDomain::interfaceName),
                          field("internalAddress", &OwnershipDomain::internalAddress),
                          field("transport", &OwnershipDomain::transport),
                          field("internalPort", &OwnershipDomain::internalPort)};
    }
};

}  // namespace vantely

template <>
struct std::hash<vantely::OwnershipDomain> {
    std::size_t operator()(const vantely::OwnershipDomain& domain) const noexcept {
        return vantely::hashFields(domain);
    }
};
