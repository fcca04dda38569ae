/*
 * Turns an observed source address into direct route candidates, one for each port listed in the
 * host's signed request. Field and time comparisons come first, then the signature check, and only
 * then are candidates built. A single candidate that is not public rejects them all.
 */
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/TimeWindow.hpp"

namespace vantely {

std::vector<DirectRouteCandidate> DirectSourceObservation::candidates(const AccessRoute& route,
                                                                      const PairingDevice& host, const UUID& leaseID,
                                                                      std::int64_t now) const {
    // Leaves room for every sum below.
    constexpr std::int64_t latestUsableNow = std::numeric_limits<std::int64_t>::max() - 121;
    // With `now` bounded, `now + 30` cannot overflow, nor can `issuedAt + 30`, which is at most
    // `now + 60` once the age check has passed.
    require(now >= 0 && now <= latestUsableNow, PairingError::invalidProof);
    const RendezvousRequest& payload = request.payload;
    require(payload.route == route, PairingError::invalidProof);
    require(payload.device.id == host.id && payload.device.publicKey == host.publicKey, PairingError::invalidProof);
    const auto* observe = std::get_if<RendezvousRequest::ObserveSource>(&payload.operation);
    require(observe != nullptr && observe->leaseID == leaseID, PairingError::invalidProof);
    const auto& ports = observe->ports;
    require(!ports.empty() && ports.size() <= maximumPorts, PairingError::invalidProof);
    // The set drops repeats, so ports {443, 443} give size 1 against 2 and fail.
    require(std::set<std::uint16_t>(ports.begin(), ports.end()).size() == ports.size(), PairingError::invalidProof);
    require(payload.issuedAt >= now - maximumAgeSeconds && payload.issuedAt <= now + maximumAgeSeconds,
            PairingError::invalidProof);
    // Age counts from the request: issued at 990, an expiry of 1021 fails even when `now` is 1000.
    require(expiresAt <= payload.issuedAt + maximumAgeSeconds && endsWithin(expiresAt, now, maximumAgeSeconds),
            PairingError::invalidProof);
    request.verify(host.publicKey, host.id);

    std::vector<DirectRouteCandidate> proven;
    for (auto port : ports) proven.push_back(DirectRouteCandidate{address, port});
    require(std::all_of(proven.begin(), proven.end(), [](const auto& c) { return c.isPublic(); }),
            PairingError::invalidProof);
    return proven;
}

}  // namespace vantely
