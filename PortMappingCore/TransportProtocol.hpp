#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "Platform/Coding/CodecDeclarations.hpp"

namespace vantely {

/// The transport of a mapping, valued by its IANA protocol number, which PCP
/// writes into MAP requests (RFC 6887 section 11.1). JSON: that number.
enum class TransportProtocol : std::uint8_t { tcp = 6, udp = 17 };

inline constexpr std::array<TransportProtocol, 2> allTransportProtocols{TransportProtocol::tcp, TransportProtocol::udp};

constexpr std::uint8_t rawValue(TransportProtocol transport) { return static_cast<std::uint8_t>(transport); }

/// tcp for 6, udp for 17, nothing for any other protocol number.
constexpr std::optional<TransportProtocol> transportProtocol(std::uint8_t rawValue) {
    for (auto transport : allTransportProtocols)
        if (vantely::rawValue(transport) == rawValue) return transport;
    return std::nullopt;
}

/// "tcp" or "udp".
constexpr std::string_view caseName(TransportProtocol transport) {
    return transport == TransportProtocol::tcp ? "tcp" : "udp";
}

std::ostream& operator<<(std::ostream& out, TransportProtocol transport);

}  // namespace vantely

template <>
struct vantely::coding::Codec<vantely::TransportProtocol> {
    static JSON encode(TransportProtocol transport);
    /// An unsigned 8-bit number, 6 or 17.
    static TransportProtocol decode(const JSON& json);
};
