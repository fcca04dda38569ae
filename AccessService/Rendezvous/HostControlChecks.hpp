#pragma once

#include <cstdint>

#include "AccessService/Records/ServiceDirectory.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"

// What the service checks of what a host sends on a control socket or a
// source-observation probe: the registration answering the socket's challenge,
// and each later heartbeat. Every refusal is a `PairingFailure`; the socket
// handler closes the socket as a protocol violation.

namespace vantely::service {

namespace asio = runtime::asio;

/// Largest message a host sends on these sockets (registrations, heartbeats).
inline constexpr std::size_t maximumHostControlMessageBytes = host_control::maximumRegistrationBytes;

/// A registration answering `challengeNonce` on socket `socketIndex` at `now`:
/// an `open` (control socket) or `observeSource` (probe) request of the route's
/// host, on its route's shard, with a proof by the same device over this
/// challenge and the request's payload digest; then the request's own checks.
asio::awaitable<void> admitControlRegistration(const ServiceDirectory& directory,
                                               const HostControlRegistration& registration, ByteView challengeNonce,
                                               std::uint32_t socketIndex, std::int64_t now);

/// A heartbeat on the lease that `registered` (the `open` request) opened:
/// the same route and device, the lease's id, sequence `expectedSequence`,
/// at most 8 distinct public candidates; then the request's own checks.
asio::awaitable<void> admitHeartbeat(const ServiceDirectory& directory, const SignedPairing<RendezvousRequest>& heartbeat,
                                     const RendezvousRequest& registered, std::uint64_t expectedSequence,
                                     std::int64_t now);

/// `invalidProof` unless the probe asks for 1 to 8 distinct eligible ports.
void checkObservedPorts(const RendezvousRequest::ObserveSource& observe);

}  // namespace vantely::service
