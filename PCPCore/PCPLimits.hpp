#pragma once

#include <cstddef>
#include <cstdint>

namespace vantely::PCPLimits {

/// Bytes of the PCP common header (RFC 6887 section 7.1).
inline constexpr std::size_t headerLength = 24;
/// The largest PCP message sent or accepted (RFC 6887 section 7).
inline constexpr std::size_t maximumMessageLength = 1100;
/// The router's UDP port of PCP and NAT-PMP (RFC 6887 section 19.1, RFC 6886 section 3.1).
inline constexpr std::uint16_t serverPort = 5351;

}  // namespace vantely::PCPLimits
