#pragma once

#include <chrono>
#include <functional>

#include "PCPCore/RetransmissionPolicy.hpp"
#include "PCPCore/WireProtocol.hpp"

namespace vantely {

/// What a router session is told when it is made. The constructor clamps the
/// durations and never fails.
class PCPConfiguration {
public:
    using Duration = std::chrono::nanoseconds;

    /// `maximumLifetime` at least 60 s, `maximumErrorWait` at least 1 s,
    /// `restartRenewalWindow` at least 0, `restartCooldown` at least 1 s.
    PCPConfiguration(WireProtocol firstProtocol, bool allowsNATPMP, RetransmissionPolicy pcpRetransmission,
                     RetransmissionPolicy natPMPRetransmission, Duration maximumLifetime, Duration maximumErrorWait,
                     Duration restartRenewalWindow, Duration restartCooldown);

    /// The protocol probed first.
    WireProtocol firstProtocol() const { return firstProtocol_; }
    /// Whether NAT-PMP may be used at all (and then only for an IPv4 client).
    bool allowsNATPMP() const { return allowsNATPMP_; }
    const RetransmissionPolicy& pcpRetransmission() const { return pcpRetransmission_; }
    const RetransmissionPolicy& natPMPRetransmission() const { return natPMPRetransmission_; }
    /// The longest a grant is trusted, whatever the router granted.
    Duration maximumLifetime() const { return maximumLifetime_; }
    /// The cap on the wait an error answer asks for.
    Duration maximumErrorWait() const { return maximumErrorWait_; }
    /// The span over which mappings are renewed after a server restart.
    Duration restartRenewalWindow() const { return restartRenewalWindow_; }
    /// The shortest time between two reported restarts of one server.
    Duration restartCooldown() const { return restartCooldown_; }

    /// The policy of the requests of a protocol.
    const RetransmissionPolicy& retransmission(WireProtocol wire) const {
        return wire.isNATPMP() ? natPMPRetransmission_ : pcpRetransmission_;
    }

    friend bool operator==(const PCPConfiguration&, const PCPConfiguration&) = default;

private:
    WireProtocol firstProtocol_;
    bool allowsNATPMP_;
    RetransmissionPolicy pcpRetransmission_;
    RetransmissionPolicy natPMPRetransmission_;
    Duration maximumLifetime_;
    Duration maximumErrorWait_;
    Duration restartRenewalWindow_;
    Duration restartCooldown_;
};

}  // namespace vantely

template <>
struct std::hash<vantely::PCPConfiguration> {
    std::size_t operator()(const vantely::PCPConfiguration& configuration) const noexcept {
        return vantely::hashValues(configuration.firstProtocol(), configuration.allowsNATPMP(),
                                   configuration.pcpRetransmission(), configuration.natPMPRetransmission(),
                                   configuration.maximumLifetime().count(), configuration.maximumErrorWait().count(),
                                   configuration.restartRenewalWindow().count(),
                                   configuration.restartCooldown().count());
    }
};
