#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PortMappingCore/InternetAddress.hpp"
#include "UPnPCore/UPnPActionErrors.hpp"

// How action inputs become argument text, each rule naming its argument in
// the UPnPArgumentFailure it throws.

namespace vantely::UPnPArgumentRules {

[[noreturn]] void refuse(UPnPArgumentError::Kind kind, std::string_view name);

std::string decimal(std::uint64_t value);
/// `value` in decimal when it lies in `lowest` to `highest`, else `outOfRange`.
std::string decimalWithin(std::string_view name, std::uint64_t value, std::uint64_t lowest, std::uint64_t highest);
inline std::string boolean(bool value) { return value ? "1" : "0"; }

/// An IPv4 address outside 0.0.0.0/8, 127.0.0.0/8, 224.0.0.0/4 and 240.0.0.0/4, as a dotted quad.
std::string ipv4Host(std::string_view name, const InternetAddress& address);
/// The empty text for any host, else `ipv4Host`.
std::string optionalIPv4Host(std::string_view name, const std::optional<InternetAddress>& address);
/// An IPv6 address that is not ::, ::1, IPv4-mapped or multicast, in its text form.
std::string ipv6RemoteHost(std::string_view name, const InternetAddress& address);
/// A global unicast IPv6 address (2000::/3 outside the special blocks), in its text form.
std::string ipv6GlobalHost(std::string_view name, const InternetAddress& address);

}  // namespace vantely::UPnPArgumentRules
