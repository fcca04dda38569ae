#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

namespace vantely {

/// One mapping to ask the system's NAT mapping service for. Only a request
/// the service can take exists: the constructor checks it.
class SystemNATRequest {
public:
    /// Throws SystemNATError(invalidRequest) for an internal port or a
    /// lifetime of 0; a suggested external port and an interface index of 0
    /// are taken (any port; any interface).
    SystemNATRequest(TransportProtocol transport, std::uint16_t internalPort, std::uint16_t suggestedExternalPort,
                     std::uint32_t lifetime, std::uint32_t interfaceIndex);

    TransportProtocol transport() const { return transport_; }
    /// The local port the mapping forwards to; never 0.
    std::uint16_t internalPort() const { return internalPort_; }
    std::uint16_t suggestedExternalPort() const { return suggestedExternalPort_; }
    /// Seconds; never 0.
    std::uint32_t lifetime() const { return lifetime_; }
    /// The system index of the interface on which the service is to map.
    std::uint32_t interfaceIndex() const { return interfaceIndex_; }

    friend bool operator==(const SystemNATRequest&, const SystemNATRequest&) = default;
    auto fields() const {
        return std::tie(transport_, internalPort_, suggestedExternalPort_, lifetime_, interfaceIndex_);
    }

private:
    TransportProtocol transport_;
    std::uint16_t internalPort_;
    std::uint16_t suggestedExternalPort_;
    std::uint32_t lifetime_;
    std::uint32_t interfaceIndex_;
};

}  // namespace vantely

template <>
struct std::hash<vantely::SystemNATRequest> {
    std::size_t operator()(const vantely::SystemNATRequest& request) const noexcept {
        return vantely::hashFields(request);
    }
};
