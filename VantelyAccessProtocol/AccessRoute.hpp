#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VantelyAccessProtocol/PairingRecords.hpp"

// Names of reachable hosts, and the addresses at which a host offers direct
// TCP connections. Plain values without I/O.

namespace vantely {

/// The host a rendezvous or relay request is about. Its shard index picks the
/// service shard that handles the host.
struct AccessRoute {
    static constexpr int shardCount = 4;

    /// A host of a paired device group.
    struct Paired {
        static constexpr std::string_view caseName = "paired";
        UUID groupID;
        UUID hostID;
        friend bool operator==(const Paired&, const Paired&) = default;
        static constexpr auto codingFields() {
            return std::tuple{field("groupID", &Paired::groupID), field("hostID", &Paired::hostID)};
        }
    };
    /// A host reached through a temporary sharing invitation.
    struct Temporary {
        static constexpr std::string_view caseName = "temporary";
        UUID invitationID;
        UUID hostID;
        friend bool operator==(const Temporary&, const Temporary&) = default;
        static constexpr auto codingFields() {
            return std::tuple{field("invitationID", &Temporary::invitationID), field("hostID", &Temporary::hostID)};
        }
    };
    using Value = std::variant<Paired, Temporary>;

    Value value;

    const UUID& hostID() const;
    /// 0 to 3: FNV-1a (32-bit) of "paired/<group>/<host>" or
    /// "temporary/<invitation>/<host>" (upper-case UUIDs), AND 3.
    int shardIndex() const;

    friend bool operator==(const AccessRoute&, const AccessRoute&) = default;
};

/// 32-bit FNV-1a of the bytes of `text`.
std::uint32_t fnv1a32(std::string_view text);

/// One address and TCP port at which a host offers direct connections. The
/// address is numeric text; equality compares the text, not the address.
struct DirectRouteCandidate {
    /// Ports below this are never offered or used.
    static constexpr std::uint16_t smallestEligiblePort = 49152;

    std::string address;
    std::uint16_t port = 0;

    /// 4 bytes for dotted-quad IPv4, 16 for colon-hexadecimal IPv6, nothing for
    /// any other form (zones, brackets, prefixes, embedded IPv4, octal parts).
    std::optional<Bytes> parseAddressBytes() const;
    /// 4, 6 or nothing, by `parseAddressBytes`.
    std::optional<int> addressFamily() const;
    /// Both texts parse to the same bytes.
    bool sameAddress(std::string_view other) const;
    /// May be published or used as a direct route: an eligible port and a
    /// globally routable unicast address.
    bool isPublic() const;

    friend bool operator==(const DirectRouteCandidate&, const DirectRouteCandidate&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("address", &DirectRouteCandidate::address), field("port", &DirectRouteCandidate::port)};
    }
};

}  // namespace vantely

/// Hashes the case number, the first identifier and the host identifier.
template <>
struct std::hash<vantely::AccessRoute> {
    std::size_t operator()(const vantely::AccessRoute& route) const noexcept;
};

/// Hashes the address text, then the port.
template <>
struct std::hash<vantely::DirectRouteCandidate> {
    std::size_t operator()(const vantely::DirectRouteCandidate& candidate) const noexcept;
};
