#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"

namespace vantely {

/// One answer of the system's NAT mapping service as it came, in host byte
/// order; SystemNATEvent::decoding judges it.
struct NATPortMappingReply {
    /// The dns_sd error code; 0 for none.
    std::int32_t errorCode = 0;
    /// The router's external IPv4 address; 0.0.0.0 when none was reported.
    InternetAddress externalAddress = InternetAddress::anyIPv4;
    /// The dns_sd protocol bits of the answer.
    std::uint32_t transportBits = 0;
    std::uint16_t internalPort = 0;
    /// 0 when none was granted.
    std::uint16_t externalPort = 0;
    /// Seconds granted; 0 when none.
    std::uint32_t lifetime = 0;

    /// kDNSServiceProtocol_UDP and kDNSServiceProtocol_TCP.
    static constexpr std::uint32_t udpBit = 0x10;
    static constexpr std::uint32_t tcpBit = 0x20;

    friend bool operator==(const NATPortMappingReply&, const NATPortMappingReply&) = default;
    auto fields() const {
        return std::tie(errorCode, externalAddress, transportBits, internalPort, externalPort, lifetime);
    }
};

}  // namespace vantely

template <>
struct std::hash<vantely::NATPortMappingReply> {
    std::size_t operator()(const vantely::NATPortMappingReply& reply) const noexcept {
        return vantely::hashFields(reply);
    }
};
