#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"

// The literal parser and the address rule that every traversal record obeys:
// which numeric addresses may be offered, accepted or sent to. Address texts
// are produced by one conversion only (`addressText`), because endpoints are
// compared and NAT64 translations matched as texts.

namespace vantely {

/// The raw bytes of a numeric literal: 4 for dotted-decimal IPv4 (tried
/// first), 16 for an IPv6 literal (an IPv4-mapped one gives its 16 bytes);
/// nothing for host names, zone suffixes, brackets or anything else.
std::optional<Bytes> numericAddressBytes(std::string_view text);

/// The IP version a literal is reported under: 4 when it parses as IPv4,
/// else 6 (host names included, as the address family of what they name is
/// not known here).
std::int64_t addressFamilyOfLiteral(std::string_view text);

/// The one text form of an address: dotted decimal for 4 bytes, the
/// platform's IPv6 form for 16 bytes; empty for any other length.
std::string addressText(ByteView address);

/// True for 16 bytes that carry an IPv4 address: IPv4-mapped (::ffff:0:0/96)
/// or IPv4-compatible (twelve zero bytes, then anything but 0.0.0.0 and 0.0.0.1).
bool embedsIPv4Address(ByteView address);

/// Whether a 4- or 16-byte address may serve as a traversal candidate, STUN
/// result, NAT profile sample or send destination. Any other length: false.
bool isUsableCandidateAddress(ByteView address, bool allowLoopback);

}  // namespace vantely
