#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// The 96-bit mapping nonce of PCP version 2 (RFC 6887 section 11.1): `high`
/// is its first 8 bytes on the wire, `low` its last 4. Whoever holds the
/// nonce may delete the mapping, so it is never printed.
struct PCPNonce {
    std::uint64_t high = 0;
    std::uint32_t low = 0;

    /// Both halves 0: no nonce (NAT-PMP, PCP version 1).
    static const PCPNonce none;

    /// Fresh from the system's secure random source; 0 is not excluded.
    static PCPNonce random();

    /// "PCPNonce(none)" or "PCPNonce(redacted)".
    std::string description() const;

    friend constexpr bool operator==(const PCPNonce&, const PCPNonce&) = default;
    auto fields() const { return std::tie(high, low); }
};

inline constexpr PCPNonce PCPNonce::none{};

std::ostream& operator<<(std::ostream& out, const PCPNonce& nonce);

}  // namespace vantely

template <>
struct std::hash<vantely::PCPNonce> {
    std::size_t operator()(const vantely::PCPNonce& nonce) const noexcept { return vantely::hashFields(nonce); }
};
