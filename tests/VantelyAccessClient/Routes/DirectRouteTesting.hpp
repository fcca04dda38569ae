#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessClient/Routes/DirectSourcePlan.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {

/// Readable candidates in failure messages.
inline void PrintTo(const DirectRouteCandidate& candidate, std::ostream* out) {
    *out << candidate.address << " port " << candidate.port;
}

inline void PrintTo(const DirectSourcePlan& plan, std::ostream* out) {
    *out << plan.localAddress << " ports";
    for (auto port : plan.ports) *out << ' ' << port;
}

namespace testing {

/// Globally routable addresses (the documentation ranges are not public).
inline const std::string publicIPv4A = "1.1.1.1", publicIPv4B = "8.8.8.8", publicIPv4C = "9.9.9.9",
                         publicIPv6 = "2606:4700::1111";

/// A host with a real key that signs its presences and source observations
/// for one route and lease, at a fixed wall-clock time.
struct SigningHost {
    TestDevice device = TestDevice::make("Host Mac");
    AccessRoute route{AccessRoute::Paired{UUID::random(), device.device.id}};
    UUID leaseID = UUID::random();
    std::int64_t now = 1'800'000'000;

    /// The heartbeat payload, before signing.
    RendezvousRequest heartbeat(std::vector<DirectRouteCandidate> candidates, std::uint64_t sequence = 1) const {
        RendezvousRequest::Heartbeat beat{leaseID, sequence, std::move(candidates)};
        return RendezvousRequest{route, device.device, std::move(beat), now, UUID::random(), 1, std::nullopt};
    }

    /// The service's record of a heartbeat signed by `signer` (the host by default).
    HostPresence presence(RendezvousRequest request, std::optional<std::int64_t> expiresAt = std::nullopt,
                          const TestDevice* signer = nullptr) const {
        const TestDevice& signing = signer ? *signer : device;
        return HostPresence{signing.sign(std::move(request)), leaseID, expiresAt.value_or(now + 60)};
    }

    DirectRouteOffer offer(std::vector<DirectRouteCandidate> candidates, std::string observedAddress = publicIPv4A,
                           std::optional<std::vector<DirectSourceObservation>> observations = std::nullopt) const {
        return DirectRouteOffer{presence(heartbeat(std::move(candidates))), std::move(observedAddress),
                                std::move(observations)};
    }

    /// What the service saw of a probe connection reporting `ports`, signed by `signer` (the host by default).
    DirectSourceObservation observation(std::string address, std::vector<std::uint16_t> ports,
                                        std::optional<std::int64_t> expiresAt = std::nullopt,
                                        const TestDevice* signer = nullptr) const {
        const TestDevice& signing = signer ? *signer : device;
        RendezvousRequest::ObserveSource observe{leaseID, std::move(ports)};
        RendezvousRequest request{route, device.device, std::move(observe), now, UUID::random(), std::nullopt,
                                  std::nullopt};
        return DirectSourceObservation{signing.sign(std::move(request)), std::move(address),
                                       expiresAt.value_or(now + 20)};
    }
};

}  // namespace testing
}  // namespace vantely
