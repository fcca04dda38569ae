#pragma once

#include <functional>
#include <string_view>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"

// A router's reported external address as text (PCP, NAT-PMP or the UPnP
// external-address action), sorted into no address, no address text, or an
// address. The text is taken as it came: nothing is trimmed.

namespace vantely {

struct ExternalAddressReport {
    /// The router reported no address (empty text).
    struct Empty : PayloadFreeCase<Empty> {};
    /// The text is not an address.
    struct Malformed : PayloadFreeCase<Malformed> {};
    struct Address {
        InternetAddress address;
        friend bool operator==(const Address&, const Address&) = default;
        auto fields() const { return std::tie(address); }
    };
    using Value = std::variant<Empty, Malformed, Address>;

    static ExternalAddressReport fromText(std::string_view text);

    Value value;

    friend bool operator==(const ExternalAddressReport&, const ExternalAddressReport&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::ExternalAddressReport> {
    std::size_t operator()(const vantely::ExternalAddressReport& report) const noexcept {
        return vantely::hashChoice(report.value);
    }
};
