#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

// A UPnP service named by its URN, with the kind and version read from it.
// Any visible-ASCII token is a service type; only the UPnP forum's URNs of the
// known services have a kind other than `other`.

namespace vantely {

class UPnPServiceType {
public:
    VANTELY_NESTED_ENUM(Kind, wanIPConnection, wanPPPConnection, wanIPv6FirewallControl, wanCommonInterfaceConfig,
                        layer3Forwarding, other)

    static constexpr std::string_view prefix = "urn:schemas-upnp-org:service:";
    static constexpr std::size_t maximumBytes = 256;

    /// The trimmed text; nothing when empty, longer than 256 bytes or holding
    /// a byte outside visible ASCII.
    static std::optional<UPnPServiceType> parse(std::string_view text);

    /// The forum's URN of `kind` with `version`, such as urn:...:WANIPConnection:2.
    UPnPServiceType(Kind kind, std::uint32_t version);

    const std::string& urn() const { return urn_; }
    const std::string& description() const { return urn_; }
    Kind kind() const;
    /// The last field when it has 1 to 4 decimal digits.
    std::optional<std::uint32_t> version() const;
    bool isConnectionService() const;

    bool operator==(const UPnPServiceType&) const = default;

private:
    explicit UPnPServiceType(std::string urn) : urn_(std::move(urn)) {}

    std::string urn_;
};

/// The name that stands for `kind` in a URN ("Unknown" for `other`).
std::string_view urnName(UPnPServiceType::Kind kind);

inline std::ostream& operator<<(std::ostream& out, const UPnPServiceType& type) { return out << type.urn(); }

}  // namespace vantely

template <>
struct std::hash<vantely::UPnPServiceType> {
    std::size_t operator()(const vantely::UPnPServiceType& type) const noexcept {
        return std::hash<std::string>{}(type.urn());
    }
};
