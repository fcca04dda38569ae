#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

// What devices ask of the rendezvous service, and the records of present hosts
// and observed source addresses it hands out. Decoding checks the JSON shape
// only; the receivers check signatures, expiries and eligibility.

namespace vantely {

/// One signed request to the rendezvous service about the host of `route`.
struct RendezvousRequest {
    static constexpr std::string_view purpose = "rendezvous-user-v1";
    /// Longest canonical JSON of a signed request that is sent.
    static constexpr std::size_t maximumMessageBytes = 16384;

    /// The host opens its presence under a lease of its choosing.
    struct Open {
        static constexpr std::string_view caseName = "open";
        UUID leaseID;
        static constexpr auto codingFields() { return std::tuple{field("leaseID", &Open::leaseID)}; }
    };
    /// Keeps the lease alive and publishes the host's direct route candidates.
    struct Heartbeat {
        static constexpr std::string_view caseName = "heartbeat";
        UUID leaseID;
        /// One more than in the previous heartbeat.
        std::uint64_t sequence = 0;
        std::vector<DirectRouteCandidate> candidates;
        static constexpr auto codingFields() {
            return std::tuple{field("leaseID", &Heartbeat::leaseID), field("sequence", &Heartbeat::sequence),
                              field("candidates", &Heartbeat::candidates)};
        }
    };
    /// Sent over a probe connection: asks for the public source address the
    /// service sees, to cover the listed ports of the host.
    struct ObserveSource {
        static constexpr std::string_view caseName = "observeSource";
        UUID leaseID;
        std::vector<std::uint16_t> ports;
        static constexpr auto codingFields() {
            return std::tuple{field("leaseID", &ObserveSource::leaseID), field("ports", &ObserveSource::ports)};
        }
    };
    /// A controller asks for the host's direct route offer.
    struct Resolve {
        static constexpr std::string_view caseName = "resolve";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    struct Withdraw {
        static constexpr std::string_view caseName = "withdraw";
        UUID leaseID;
        static constexpr auto codingFields() { return std::tuple{field("leaseID", &Withdraw::leaseID)}; }
    };
    /// A controller asks for a relay allocation for the session.
    struct Connect {
        static constexpr std::string_view caseName = "connect";
        UUID sessionID;
        static constexpr auto codingFields() { return std::tuple{field("sessionID", &Connect::sessionID)}; }
    };
    /// Either side gives the session's relay allocation back.
    struct Cancel {
        static constexpr std::string_view caseName = "cancel";
        UUID sessionID;
        static constexpr auto codingFields() { return std::tuple{field("sessionID", &Cancel::sessionID)}; }
    };
    using Operation = std::variant<Open, Heartbeat, ObserveSource, Resolve, Withdraw, Connect, Cancel>;

    AccessRoute route;
    /// The signing device.
    PairingDevice device;
    Operation operation;
    std::int64_t issuedAt = 0;
    /// Fresh for every request.
    UUID nonce;
    /// Declared only in heartbeats.
    std::optional<std::int64_t> carrierVersion;
    std::optional<UUID> activeSessionID;

    static constexpr auto codingFields() {
        return std::tuple{field("route", &RendezvousRequest::route),
                          field("device", &RendezvousRequest::device),
                          field("operation", &RendezvousRequest::operation),
                          field("issuedAt", &RendezvousRequest::issuedAt),
                          field("nonce", &RendezvousRequest::nonce),
                          field("carrierVersion", &RendezvousRequest::carrierVersion),
                          field("activeSessionID", &RendezvousRequest::activeSessionID)};
    }
};

/// The service's record of a present host, resting on its signed heartbeat.
struct HostPresence {
    SignedPairing<RendezvousRequest> request;
    UUID leaseID;
    std::int64_t expiresAt = 0;

    static constexpr auto codingFields() {
        return std::tuple{field("request", &HostPresence::request), field("leaseID", &HostPresence::leaseID),
                          field("expiresAt", &HostPresence::expiresAt)};
    }
};

/// The public source address the service saw for a host's probe connection.
struct DirectSourceObservation {
    /// Longest time, in seconds, an observation is trusted after its request was issued.
    static constexpr std::int64_t maximumAgeSeconds = 30;
    static constexpr std::size_t maximumPorts = 8;

    SignedPairing<RendezvousRequest> request;
    std::string address;
    std::int64_t expiresAt = 0;

    /// The direct route candidates this observation proves for the expected
    /// host, lease and route at wall-clock time `now`; fails with
    /// `invalidProof`, or with the signature check's own error.
    std::vector<DirectRouteCandidate> candidates(const AccessRoute& route, const PairingDevice& host,
                                                 const UUID& leaseID, std::int64_t now) const;

    static constexpr auto codingFields() {
        return std::tuple{field("request", &DirectSourceObservation::request),
                          field("address", &DirectSourceObservation::address),
                          field("expiresAt", &DirectSourceObservation::expiresAt)};
    }
};

/// What a controller learns about a host's direct routes.
struct DirectRouteOffer {
    HostPresence presence;
    std::string observedAddress;
    std::optional<std::vector<DirectSourceObservation>> sourceObservations;

    static constexpr auto codingFields() {
        return std::tuple{field("presence", &DirectRouteOffer::presence),
                          field("observedAddress", &DirectRouteOffer::observedAddress),
                          field("sourceObservations", &DirectRouteOffer::sourceObservations)};
    }
};

}  // namespace vantely
