#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerConnectivityScope.hpp"

namespace vantely {

/// What a host listener's relay standby is made of. Only the route it is
/// published under, its check of relay offers and what a lasting failure
/// closes differ between the kinds of listener; the rest is wired the same.
struct ListenerRelayInputs {
    PairingSigner signer;
    RendezvousTransport transport;
    RelayHostScope::Route route;
    RelayHostScope::Verify verify;
    /// Tunnels lead to its bound port; the standby is attached to it.
    std::shared_ptr<PeerTLSListener> listener;
    /// Closes the listener when the standby fails for good (after the
    /// connectivity scope has been closed).
    std::function<void()> closeListener;
    /// Hears the standby's availability, tunnel ports and paths.
    std::shared_ptr<ListenerConnectivityScope> connectivity;
    /// Read on every call.
    std::function<TransportTestPolicy()> testPolicy;
    /// Wall-clock whole seconds since 1970.
    std::function<std::int64_t()> now = wallClockSeconds;

    static std::int64_t wallClockSeconds();
};

/// Creates the standby and attaches it to the listener; nothing starts.
/// PeerTLSError::closed when the listener is closed, started or already has
/// a stream-carrier handler.
std::shared_ptr<RelayHostScope> makeListenerRelayStandby(ListenerRelayInputs inputs,
                                                         RelayHostScopeOptions options = {});

}  // namespace vantely
