/*
 * Keeps a service type as its URN text and works out the kind and version from that text on each
 * call. A value comes either from `parse`, which takes a trimmed visible-ASCII token as it is, or
 * from a kind and version joined behind the fixed prefix. Both the constructor and `kind()` take
 * names from `urnName`, so a URN built from a named kind reads back as that kind.
 */
#include "UPnPCore/UPnPServiceType.hpp"


#include "UPnPCore/UPnPText.hpp"

namespace vantely {

std::string_view urnName(UPnPServiceType::Kind kind) {
    using Kind = UPnPServiceType::Kind;
    switch (kind) {
    case Kind::wanIPConnection: return "WANIPConnection";
    case Kind::wanPPPConnection: return "WANPPPConnection";
    case Kind::wanIPv6FirewallControl: return "WANIPv6FirewallControl";
    case Kind::wanCommonInterfaceConfig: return "WANCommonInterfaceConfig";
    case Kind::layer3Forwarding: return "Layer3Forwarding";
    case Kind::other: break;
    }
    return "Unknown";
}

std::optional<UPnPServiceType> UPnPServiceType::parse(std::string_view text) {
    auto trimmed = trimmedText(text);
    if (trimmed.empty() || trimmed.size() > maximumBytes || !isVisibleASCII(trimmed)) return std::nullopt;
    return UPnPServiceType(std::move(trimmed));
}

UPnPServiceType::UPnPServiceType(Kind kind, std::uint32_t version)
    : urn_(std::string(prefix) + std::string(urnName(kind)) + ":" + std::to_string(version)) {}

UPnPServiceType::Kind UPnPServiceType::kind() const {
    // Stops before the last enumerator, so `other` must stay last: a kind listed after it would
    // not be matched.
    for (std::size_t i = 0; i + 1 < caseCount<Kind>(); ++i) {
        auto kind = static_cast<Kind>(i);
        // The closing colon makes the whole name count: "WANIPConnection2:1" is not taken for
        // wanIPConnection.
        auto head = std::string(prefix) + std::string(urnName(kind)) + ":";
        if (std::string_view(urn_).starts_with(head)) return kind;
    }
    return Kind::other;
}

std::optional<std::uint32_t> UPnPServiceType::version() const {
    auto colon = urn_.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto digits = std::string_view(urn_).substr(colon + 1);
    // Four digits keep the value at 9999 or less, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

bool UPnPServiceType::isConnectionService() const {
    auto found = kind();
    return found == Kind::wanIPConnection || found == Kind::wanPPPConnection;
}

}  // namespace vantely
