#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"

namespace vantely {

/// A PCP option (RFC 6887 section 7.3). The client never sends one; those a
/// router returns are decoded and handed up.
struct PCPOption {
    /// THIRD_PARTY (RFC 6887 section 13.1).
    struct ThirdParty {
        InternetAddress address;
        friend bool operator==(const ThirdParty&, const ThirdParty&) = default;
        auto fields() const { return std::tie(address); }
    };
    /// PREFER_FAILURE (RFC 6887 section 13.2).
    struct PreferFailure : PayloadFreeCase<PreferFailure> {};
    /// FILTER (RFC 6887 section 13.3); an IPv4 prefix counts within ::ffff:0:0/96.
    struct Filter {
        std::uint8_t prefixLength = 0;
        std::uint16_t remotePort = 0;
        InternetAddress remoteAddress;
        friend bool operator==(const Filter&, const Filter&) = default;
        auto fields() const { return std::tie(prefixLength, remotePort, remoteAddress); }
    };
    /// Any other code a router sent; its data is not kept.
    struct Unrecognized {
        std::uint8_t code = 0;
        friend bool operator==(const Unrecognized&, const Unrecognized&) = default;
        auto fields() const { return std::tie(code); }
    };
    using Value = std::variant<ThirdParty, PreferFailure, Filter, Unrecognized>;

    static constexpr std::uint8_t thirdPartyCode = 1;
    static constexpr std::uint8_t preferFailureCode = 2;
    static constexpr std::uint8_t filterCode = 3;

    Value value;

    std::uint8_t code() const {
        if (auto unrecognized = std::get_if<Unrecognized>(&value)) return unrecognized->code;
        static constexpr std::uint8_t codes[] = {thirdPartyCode, preferFailureCode, filterCode};
        return codes[value.index()];
    }
    /// Bytes of its data on the wire: 16, 0, 20, and 0 for an unrecognized one.
    std::uint16_t dataLength() const {
        static constexpr std::uint16_t lengths[] = {16, 0, 20, 0};
        return lengths[value.index()];
    }

    friend bool operator==(const PCPOption&, const PCPOption&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::PCPOption> {
    std::size_t operator()(const vantely::PCPOption& option) const noexcept {
        return vantely::hashChoice(option.value);
    }
};
