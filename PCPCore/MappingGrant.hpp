#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

#include "PCPCore/WireProtocol.hpp"
#include "Platform/Core/Hashing.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "PortMappingCore/InternetAddress.hpp"

namespace vantely {

/// What a router granted to one request. It keeps the router's lifetime; the
/// client trusts it no longer than its configuration's maximum lifetime.
struct MappingGrant {
    WireProtocol wire = WireProtocol::natPMP();
    /// PCP: the assigned address; NAT-PMP: the server's as last learned, if any.
    std::optional<InternetAddress> externalAddress;
    /// Never 0.
    std::uint16_t externalPort = 0;
    /// Seconds; never 0.
    std::uint32_t lifetime = 0;
    /// The instant of the step that received the answer.
    runtime::ContinuousInstant grantedAt;
    /// `grantedAt` plus `lifetime` seconds.
    runtime::ContinuousInstant expiresAt;

    friend bool operator==(const MappingGrant&, const MappingGrant&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingGrant> {
    std::size_t operator()(const vantely::MappingGrant& grant) const noexcept {
        return vantely::hashValues(grant.wire, grant.externalAddress, grant.externalPort, grant.lifetime,
                                   grant.grantedAt.time_since_epoch().count(),
                                   grant.expiresAt.time_since_epoch().count());
    }
};
