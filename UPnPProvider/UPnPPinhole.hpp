#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"
#include "UPnPCore/IGDSelection.hpp"

// An inbound IPv6 pinhole as the gateway granted it: the request, the
// gateway's identifier, its outbound timeout and when it last granted the
// lease. The whole state travels in the value; the identifier never shows in
// logs ("pinhole(redacted)").

namespace vantely {

class UPnPPinholeID {
public:
    explicit UPnPPinholeID(std::uint16_t value) : value_(value) {}

    std::uint16_t value() const { return value_; }
    std::string description() const { return "pinhole(redacted)"; }

    friend bool operator==(const UPnPPinholeID&, const UPnPPinholeID&) = default;

private:
    std::uint16_t value_;
};

std::ostream& operator<<(std::ostream& out, const UPnPPinholeID& id);

struct UPnPPinholeRequest {
    /// A global IPv6 address of this host.
    InternetAddress internalClient;
    std::uint16_t internalPort = 0;
    TransportProtocol transport = TransportProtocol::tcp;
    /// Seconds; the service accepts 1 to 86400.
    std::uint32_t lease = 0;

    bool operator==(const UPnPPinholeRequest&) const = default;
};

struct UPnPPinhole {
    /// The identity of the controller that opened it.
    IGDIdentity router;
    UPnPPinholeID id;
    UPnPPinholeRequest request;
    /// Seconds; absent when the gateway did not tell it.
    std::optional<std::uint32_t> outboundTimeout;
    /// When the gateway last granted the lease.
    runtime::ContinuousInstant updatedAt;

    runtime::ContinuousInstant requestedExpiry() const;
    /// Half of the lease, or of a shorter outbound timeout, but at least 30 s
    /// unless that would reach the lease's end, and never later than 5 s
    /// before it.
    runtime::ContinuousInstant renewalDue() const;

    bool operator==(const UPnPPinhole&) const = default;
};

}  // namespace vantely
