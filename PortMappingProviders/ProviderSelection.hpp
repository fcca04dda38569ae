#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace vantely {

/// Which providers the loop that follows the network builds: an option set
/// over its raw value, every operation working on the bits.
struct ProviderSelection {
    std::int64_t rawValue = 0;

    constexpr explicit ProviderSelection(std::int64_t rawValue = 0) : rawValue(rawValue) {}
    /// The union of the members; an empty list gives the empty set.
    constexpr ProviderSelection(std::initializer_list<ProviderSelection> members) {
        for (const auto member : members) rawValue |= member.rawValue;
    }

    /// PCP and NAT-PMP.
    static const ProviderSelection pcp;
    /// UPnP IGD.
    static const ProviderSelection upnp;
    /// The operating system's NAT mapping service.
    static const ProviderSelection system;
    static const ProviderSelection all;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(ProviderSelection member) const { return (rawValue & member.rawValue) == member.rawValue; }
    constexpr bool isSubset(ProviderSelection of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(ProviderSelection with) const { return (rawValue & with.rawValue) == 0; }

    friend constexpr ProviderSelection operator|(ProviderSelection a, ProviderSelection b) {
        return ProviderSelection(a.rawValue | b.rawValue);
    }
    friend constexpr ProviderSelection operator&(ProviderSelection a, ProviderSelection b) {
        return ProviderSelection(a.rawValue & b.rawValue);
    }
    friend constexpr ProviderSelection operator^(ProviderSelection a, ProviderSelection b) {
        return ProviderSelection(a.rawValue ^ b.rawValue);
    }
    /// Subtraction: the members of `a` that are not in `b`.
    friend constexpr ProviderSelection operator-(ProviderSelection a, ProviderSelection b) {
        return ProviderSelection(a.rawValue & ~b.rawValue);
    }
    constexpr void insert(ProviderSelection member) { rawValue |= member.rawValue; }
    constexpr void remove(ProviderSelection member) { rawValue &= ~member.rawValue; }

    friend constexpr bool operator==(ProviderSelection, ProviderSelection) = default;
};

inline constexpr ProviderSelection ProviderSelection::pcp{std::int64_t{1}};
inline constexpr ProviderSelection ProviderSelection::upnp{std::int64_t{2}};
inline constexpr ProviderSelection ProviderSelection::system{std::int64_t{4}};
inline constexpr ProviderSelection ProviderSelection::all{std::int64_t{7}};

}  // namespace vantely

template <>
struct std::hash<vantely::ProviderSelection> {
    std::size_t operator()(vantely::ProviderSelection selection) const noexcept {
        return std::hash<std::int64_t>{}(selection.rawValue);
    }
};
