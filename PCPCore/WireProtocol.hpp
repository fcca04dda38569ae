#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "PCPCore/PCPVersion.hpp"
#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// The protocol, with its version, in which a router is spoken to.
class WireProtocol {
public:
    static constexpr WireProtocol pcp(PCPVersion version) { return WireProtocol(version); }
    static constexpr WireProtocol natPMP() { return WireProtocol(std::nullopt); }

    constexpr bool isNATPMP() const { return !version_; }
    /// The PCP version; none for NAT-PMP.
    constexpr std::optional<PCPVersion> pcpVersion() const { return version_; }

    /// "PCP v1", "PCP v2" or "NAT-PMP".
    std::string description() const;

    friend constexpr bool operator==(const WireProtocol&, const WireProtocol&) = default;

private:
    constexpr explicit WireProtocol(std::optional<PCPVersion> version) : version_(version) {}

    std::optional<PCPVersion> version_;
};

std::ostream& operator<<(std::ostream& out, const WireProtocol& wire);

}  // namespace vantely

template <>
struct std::hash<vantely::WireProtocol> {
    std::size_t operator()(const vantely::WireProtocol& wire) const noexcept {
        return vantely::hashValues(wire.isNATPMP(), wire.pcpVersion());
    }
};
