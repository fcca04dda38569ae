#pragma once

#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "UPnPCore/UPnPFirewallActions.hpp"
#include "UPnPProvider/IGDDiscoveryReport.hpp"
#include "UPnPProvider/UPnPControlClient.hpp"
#include "UPnPProvider/UPnPMappingJournal.hpp"
#include "UPnPProvider/UPnPPinholeOutcomes.hpp"

// Opens, renews and closes inbound IPv6 pinholes through a gateway's
// WANIPv6FirewallControl service: the firewall's status is read first, the
// intent journaled before the add, and every outcome tells a router left
// unchanged from one whose state is known or unknown. The controller keeps no
// state; each operation copies it into its own frame.

namespace vantely {

/// Called with the request before its AddPinhole.
using UPnPPinholeJournal = std::function<runtime::asio::awaitable<void>(UPnPPinholeRequest)>;

class UPnPPinholeController {
public:
    /// Nothing when the gateway offers no firewall service; `gateway` was
    /// discovered on `link`.
    static std::optional<UPnPPinholeController> make(const UPnPGateway& gateway, const ApprovedLink& link,
                                                     runtime::Clock::duration timeout, runtime::Clock clock);

    /// Throws UPnPStatusFailure (never `wrongRouter`).
    runtime::asio::awaitable<UPnPActions::GetFirewallStatus::Response> firewallStatus() const {
        return statusOf(*this);
    }
    runtime::asio::awaitable<UPnPPinholeResult> open(UPnPPinholeRequest request, UPnPPinholeJournal journal) const {
        return opened(*this, std::move(request), std::move(journal));
    }
    runtime::asio::awaitable<UPnPPinholeRenewal> renew(UPnPPinhole pinhole) const {
        return renewed(*this, std::move(pinhole));
    }
    runtime::asio::awaitable<UPnPPinholeDeletion> close(UPnPPinhole pinhole) const {
        return closed(*this, std::move(pinhole));
    }

    /// The gateway's UDN and interface with the firewall service's endpoint and type.
    const IGDIdentity& identity() const { return identity_; }

private:
    UPnPPinholeController(IGDIdentity identity, UPnPControlClient client, runtime::Clock clock)
        : identity_(std::move(identity)), client_(std::move(client)), clock_(std::move(clock)) {}

    static runtime::asio::awaitable<UPnPActions::GetFirewallStatus::Response> statusOf(
        UPnPPinholeController controller);
    static runtime::asio::awaitable<UPnPPinholeResult> opened(UPnPPinholeController controller,
                                                              UPnPPinholeRequest request, UPnPPinholeJournal journal);
    static runtime::asio::awaitable<UPnPPinholeRenewal> renewed(UPnPPinholeController controller, UPnPPinhole pinhole);
    static runtime::asio::awaitable<UPnPPinholeDeletion> closed(UPnPPinholeController controller, UPnPPinhole pinhole);

    /// Opened under this controller's identity.
    bool serves(const UPnPPinhole& pinhole) const { return pinhole.router == identity_; }
    bool expired(const UPnPPinhole& pinhole) const { return clock_.now() >= pinhole.requestedExpiry(); }

    IGDIdentity identity_;
    UPnPControlClient client_;
    runtime::Clock clock_;
};

}  // namespace vantely
