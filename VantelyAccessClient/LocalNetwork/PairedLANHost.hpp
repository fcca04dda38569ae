#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Gateway/PreparedAfterLoginListener.hpp"
#include "VantelyAccessClient/LocalNetwork/GatewayPeerInbox.hpp"
#include "VantelyAccessClient/LocalNetwork/PairedLANHostPolicy.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"

// A Mac's end of the paired local-network route: one TLS 1.3 listener,
// advertised under the Mac's host identity, that admits only members of its
// device group. Each client must then introduce itself with a paired hello
// for this group and this host, as an authorized member holding the key it
// presented in the handshake; it then waits in the inbox, with its channel
// binding, for the gateway that challenges it. The host proves nothing
// itself: it decides which peers reach the gateway and tells it who they are.

namespace vantely {

class PairedLANHost {
public:
    struct Configuration {
        PeerTLSListener::PortRange ports;
        /// Binds 127.0.0.1 and advertises nothing.
        bool loopbackOnly = false;
        /// This Mac's TLS identity; its key must be a Mac member's.
        PairedLANHostPolicy::IdentitySource tlsIdentity;
        /// The current group policy.
        PairedLANHostPolicy::GroupSource loadGroup;
        /// Asked per connection; false keeps loopback peers only.
        std::function<bool()> allowsDirectTCP;
        /// Sees each connection that passed every check, just before its peer is queued.
        std::function<void(const std::shared_ptr<PeerTLSConnection>&)> onConnection;
        HostAccessClock clock = HostAccessClock::live();
    };

    /// Builds the listener; opens nothing and does not fail.
    explicit PairedLANHost(Configuration configuration);
    PairedLANHost(const PairedLANHost&) = delete;
    PairedLANHost& operator=(const PairedLANHost&) = delete;

    /// What the after-login worker drives: start listens (cancelling it closes
    /// the listener); next takes from the inbox; close and stop close the
    /// inbox, then the listener; refreshPolicy is the policy's refresh.
    PreparedAfterLoginListener preparedListener() const;
    /// The policy refresh; its errors as PairedLANHostPolicy::refresh gives them.
    runtime::asio::awaitable<void> refreshPolicy() const;
    std::optional<std::uint16_t> boundPort() const { return listener_->boundPort(); }
    /// The host's TLS listener, for what attaches to it (a relay standby, a closure observer).
    const std::shared_ptr<PeerTLSListener>& listener() const { return listener_; }

private:
    std::shared_ptr<PairedLANHostPolicy> policy_;
    std::shared_ptr<GatewayPeerInbox> inbox_;
    std::shared_ptr<PeerTLSListener> listener_;
};

}  // namespace vantely
