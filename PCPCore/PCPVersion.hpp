#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vantely {

/// The PCP versions the client speaks: 2 is RFC 6887's, 1 the earlier draft
/// without a mapping nonce. Ordered by number.
enum class PCPVersion : std::uint8_t { v1 = 1, v2 = 2 };

inline constexpr std::array<PCPVersion, 2> allPCPVersions{PCPVersion::v1, PCPVersion::v2};

constexpr std::uint8_t rawValue(PCPVersion version) { return static_cast<std::uint8_t>(version); }

/// v1 for 1, v2 for 2, nothing for any other byte.
constexpr std::optional<PCPVersion> pcpVersion(std::uint8_t rawValue) {
    for (auto version : allPCPVersions)
        if (vantely::rawValue(version) == rawValue) return version;
    return std::nullopt;
}

/// PCP opcodes (RFC 6887 section 19.2); PEER is never sent and refused when answered.
enum class PCPOpcode : std::uint8_t { announce = 0, map = 1, peer = 2 };

/// Nothing above 2.
constexpr std::optional<PCPOpcode> pcpOpcode(std::uint8_t rawValue) {
    if (rawValue > 2) return std::nullopt;
    return static_cast<PCPOpcode>(rawValue);
}

}  // namespace vantely
