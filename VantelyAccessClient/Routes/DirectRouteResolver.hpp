#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessClient/Routes/DirectRouteResolution.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Records/DirectRouteDiscoveryDiagnostics.hpp"

// Before dialling a host directly, a controller makes sure that the
// addresses come from the host itself and are fresh: the presence must be
// signed by the host's paired key for this route, its lease and heartbeat
// inside their windows, its candidates public, and each candidate must match
// the address the service saw the host at or one of the host's signed,
// unexpired source observations. Every outcome past signing is reported once
// to `observe`, never under a lock.

namespace vantely {

struct DirectRouteResolver {
    RendezvousTransport transport;
    AccessRoute route;
    /// The host as known from pairing.
    PairingDevice host;
    PairingSigner signer;
    std::optional<UUID> activeSessionID{};
    /// Wall-clock whole seconds since 1970, the scale of issuedAt and expiresAt.
    std::function<std::int64_t()> now;
    std::function<void(const DirectRouteDiscoveryDiagnostics&)> observe;

    /// A signed `resolve` round trip to the service, then validate(offer).
    /// Signer errors pass on without diagnostics; a failed call is observed
    /// as rendezvousFailure and passes on; an answer other than a direct
    /// offer is unexpectedResponse and PairingError::invalidProof.
    runtime::asio::awaitable<DirectRouteResolution> resolve() const;

    /// Checks an offer: an invalid signature throws the verification's own
    /// error, every other refused check PairingError::invalidProof. A heartbeat
    /// without candidates (noCandidates) or none matching (sourceMismatch)
    /// returns an empty list.
    DirectRouteResolution validate(const DirectRouteOffer& offer) const;

    /// The direct offer carried by a relay allocation: none is
    /// PeerTLSError::unavailable (noOffer); a presence that differs from the
    /// offer's in its canonical JSON is PairingError::invalidProof
    /// (allocationMismatch), before any check of the offer.
    DirectRouteResolution validate(const RelayAllocation& allocation) const;

    /// A difference of two second counts clamped to -86400...86400.
    static std::int64_t clampedSeconds(std::int64_t later, std::int64_t earlier);
};

}  // namespace vantely
