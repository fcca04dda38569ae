#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Core/Bytes.hpp"

// The two DNS messages NAT64 prefix discovery needs: a recursive AAAA query
// for one name, and the AAAA records of its answer.

namespace vantely::net::dns {

/// Largest answer read over UDP.
inline constexpr std::size_t largestMessage = 4096;

using IPv6Address = std::array<std::uint8_t, 16>;

/// A standard query with recursion desired; nothing when the name is not
/// a sequence of 1- to 63-byte labels of at most 253 bytes in all.
std::optional<Bytes> aaaaQuery(std::uint16_t id, std::string_view name);

/// The AAAA records in the answer section of a successful response to the
/// query with `id` for `name` (compared without regard to ASCII case);
/// nothing when the message is malformed, another message, or an error
/// response.
std::optional<std::vector<IPv6Address>> aaaaAnswers(ByteView response, std::uint16_t id, std::string_view name);

}  // namespace vantely::net::dns
