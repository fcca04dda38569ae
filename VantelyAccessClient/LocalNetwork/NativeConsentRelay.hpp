#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestProfile.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestLease.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"

// The opening of an admitted guest's RFB session, relayed message by message
// between the guest and the Screen Sharing server, so that the guest can only
// say what a consent session allows: a version the gateway supports, the
// guest consent security type, a key exchange of bounded size, and, only
// after the local user accepted, its ClientInit. The rules themselves are
// NativeRFBOpening's. Every message goes out as one chunk under the lease's
// admission; nothing looks inside the key exchange.

namespace vantely {

/// From the server's banner to the guest's key-exchange response: the
/// profile the guest chose. Runs under the caller's deadline race, whose
/// time-out action closes both streams. Errors: nativeUnavailable (the
/// server's banner, types or key exchange), PairingError::unauthorized (the
/// guest's version or type), the streams' own failures.
runtime::asio::awaitable<NativeGuestProfile> negotiateNativeSecurity(GatewayByteStream peer, GatewayByteStream native,
                                                                     TemporaryGuestLease lease,
                                                                     bool enhancedQualified);

/// Waits until `deadline` for the local user's decision, then relays the
/// initialisation, which must end within 10 s of the decision (and by the
/// deadline). Errors: PairingError::denied (refused; the guest got the
/// failure result first), PairingError::unauthorized (the guest spoke first
/// or sent another ClientInit), nativeUnavailable (a ServerInit out of
/// bounds), invalidFrame, the streams' failures; handshakeTimedOut for any
/// failure at or after the deadline in force. `close` (both streams) has run
/// before any error leaves.
runtime::asio::awaitable<void> awaitNativeConsent(GatewayByteStream native, GatewayByteStream peer,
                                                  HostAccessClock clock, runtime::ContinuousInstant deadline,
                                                  std::function<void()> close, TemporaryGuestLease lease,
                                                  NativeGuestProfile profile);

/// Forwards the guest's ClientInit and returns the server's checked ServerInit.
runtime::asio::awaitable<Bytes> relayClientInit(Bytes clientInit, NativeGuestProfile profile,
                                                GatewayByteStream native, TemporaryGuestLease lease);

}  // namespace vantely
