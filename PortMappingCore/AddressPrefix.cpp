/*
 * Builds prefixes by masking and tests addresses against them, on 128-bit values for both
 * families. Both factories end in withLength, which bounds the length and clears the host bits.
 * The stored network is therefore already masked, and contains only has to mask the other address
 * and compare.
 */
#include "PortMappingCore/AddressPrefix.hpp"

#include <bit>
#include <ostream>

#include "PortMappingCore/BitPrefix.hpp"

namespace vantely {
namespace {

// An IPv4 address sits in the low 32 bits, so its /24 masks the top 96 + 24 = 120.
constexpr int ipv4MaskOffset = 96;

constexpr int longestLength(AddressFamily family) { return family == AddressFamily::ipv4 ? 32 : 128; }

/// An IPv4 mask keeps the ::ffff: part, so a masked IPv4 address is an IPv4 address again.
constexpr UInt128 prefixMask(AddressFamily family, int length) {
    return leadingOnes(family == AddressFamily::ipv4 ? ipv4MaskOffset + length : length);
}

/// The number of leading one bits of 128.
int countLeadingOnes(UInt128 value) {
    auto high = static_cast<std::uint64_t>(value >> 64);
    // The low half counts only when the high half is all ones; otherwise the run has already
    // ended.
    if (high != ~std::uint64_t{0}) return std::countl_one(high);
    return 64 + std::countl_one(static_cast<std::uint64_t>(value));
}

}  // namespace

std::optional<AddressPrefix> AddressPrefix::withLength(const InternetAddress& address, int length) {
    if (length < 0 || length > longestLength(address.family())) return std::nullopt;
    return AddressPrefix(InternetAddress(address.bits() & prefixMask(address.family(), length)), length);
}

std::optional<AddressPrefix> AddressPrefix::withNetmask(const InternetAddress& address,
                                                        const InternetAddress& netmask) {
    if (address.family() != netmask.family()) return std::nullopt;
    // An IPv4 netmask is judged as the top 32 of 128 bits.
    UInt128 mask = netmask.family() == AddressFamily::ipv4 ? UInt128{*netmask.ipv4()} << ipv4MaskOffset
                                                          : netmask.bits();
    int length = countLeadingOnes(mask);
    if (mask != leadingOnes(length)) return std::nullopt;
    return withLength(address, length);
}

bool AddressPrefix::contains(const InternetAddress& address) const {
    // Without the family test, ::/0 would also contain every IPv4 address, as its mask is zero.
    return address.family() == family() && (address.bits() & prefixMask(family(), length_)) == network_.bits();
}

std::optional<InternetAddress> AddressPrefix::broadcast() const {
    if (family() != AddressFamily::ipv4 || length_ > 30) return std::nullopt;
    return InternetAddress::fromIPv4(*network_.ipv4() | ~std::uint32_t{0} >> length_);
}

std::string AddressPrefix::description() const { return network_.description() + '/' + std::to_string(length_); }

std::ostream& operator<<(std::ostream& out, const AddressPrefix& prefix) { return out << prefix.description(); }

}  // namespace vantely
