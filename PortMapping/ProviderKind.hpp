#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// Which kind of provider made or tried a mapping.
struct ProviderKind {
    /// A PCP provider speaking this version.
    struct PCP {
        std::uint8_t version = 0;
        friend bool operator==(const PCP&, const PCP&) = default;
        auto fields() const { return std::tie(version); }
    };
    struct NATPMP : PayloadFreeCase<NATPMP> {};
    /// A UPnP IGD port-mapping provider, with the type of the control service it uses.
    struct UPnP {
        std::string serviceType;
        friend bool operator==(const UPnP&, const UPnP&) = default;
        auto fields() const { return std::tie(serviceType); }
    };
    /// A UPnP IPv6 firewall pinhole provider.
    struct UPnPPinhole : PayloadFreeCase<UPnPPinhole> {};
    /// The operating system's own NAT port-mapping service.
    struct SystemDNSSD : PayloadFreeCase<SystemDNSSD> {};
    using Value = std::variant<PCP, NATPMP, UPnP, UPnPPinhole, SystemDNSSD>;

    /// The families in which the engine chains a mapping slot's providers.
    VANTELY_NESTED_ENUM(Family, pcp, upnp, upnpPinhole, system);

    Value value;

    /// Driven by this system on the router itself: every kind but the
    /// operating system's service.
    bool isOwned() const { return !std::holds_alternative<SystemDNSSD>(value); }
    /// PCP and NAT-PMP share the family pcp.
    Family family() const {
        static constexpr Family families[] = {Family::pcp, Family::pcp, Family::upnp, Family::upnpPinhole,
                                              Family::system};
        return families[value.index()];
    }

    friend bool operator==(const ProviderKind&, const ProviderKind&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::ProviderKind> {
    std::size_t operator()(const vantely::ProviderKind& kind) const noexcept { return vantely::hashChoice(kind.value); }
};
