#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// The opening and the events of the host's standing control connection to the
// service, and of its short source-observation probes: the service challenges,
// the host registers a signed request with a proof bound to the challenge, and
// the service then sends events.

namespace vantely {

namespace host_control {
/// Largest registration the host sends.
inline constexpr std::size_t maximumRegistrationBytes = 16384;
/// Largest first event (`ready`) read on the control connection.
inline constexpr std::size_t maximumFirstEventBytes = 4096;
/// Largest later event read on the control connection.
inline constexpr std::size_t maximumEventBytes = 32768;
/// Largest message read on a source-observation probe.
inline constexpr std::size_t maximumProbeMessageBytes = 16384;
/// Furthest ahead a lease may end.
inline constexpr std::int64_t maximumLeaseSeconds = 86400;
/// The carrier version this host speaks.
inline constexpr std::int64_t supportedCarrierVersion = 1;
/// Keep-alive texts: text messages carry nothing else.
inline constexpr std::string_view pingText = "vantely-control-ping-v1";
inline constexpr std::string_view pongText = "vantely-control-pong-v1";
}  // namespace host_control

/// The host's signed answer to the service's challenge, tied to the request it registers.
struct HostControlProof {
    static constexpr std::string_view purpose = "host-control-user-v1";

    /// Digest of the registered request's payload (not of its envelope).
    Bytes requestDigest;
    /// The nonce of the challenge answered.
    Bytes challenge;
    std::int64_t issuedAt = 0;

    static constexpr auto codingFields() {
        return std::tuple{field("requestDigest", &HostControlProof::requestDigest),
                          field("challenge", &HostControlProof::challenge),
                          field("issuedAt", &HostControlProof::issuedAt)};
    }
};

/// What the host sends after the challenge: a heartbeat on the control
/// connection, an `observeSource` request on a probe.
struct HostControlRegistration {
    SignedPairing<RendezvousRequest> request;
    SignedPairing<HostControlProof> proof;

    static constexpr auto codingFields() {
        return std::tuple{field("request", &HostControlRegistration::request),
                          field("proof", &HostControlRegistration::proof)};
    }
};

namespace host_control_detail {
inline constexpr std::string_view sourceObservedName = "sourceObserved", publishedName = "published",
                                  offerName = "offer";
}

/// The events the service sends on a control connection or probe.
struct HostControlEvent {
    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;

    /// The service registered the host's lease.
    struct Ready {
        static constexpr std::string_view caseName = "ready";
        UUID leaseID;
        std::int64_t expiresAt = 0;
        /// The host's address as the service saw it.
        std::optional<std::string> observedAddress;
        std::optional<bool> directIPv6;
        /// Whether the service offers source observation (a flag, not a list).
        std::optional<bool> sourceObservations;
        std::optional<std::int64_t> carrierVersion;
        static constexpr auto codingFields() {
            return std::tuple{field("leaseID", &Ready::leaseID),
                              field("expiresAt", &Ready::expiresAt),
                              field("observedAddress", &Ready::observedAddress),
                              field("directIPv6", &Ready::directIPv6),
                              field("sourceObservations", &Ready::sourceObservations),
                              field("carrierVersion", &Ready::carrierVersion)};
        }
    };
    using SourceObserved = Single<DirectSourceObservation, host_control_detail::sourceObservedName>;
    /// Recompute direct route candidates and refresh source observations.
    struct Refresh {
        static constexpr std::string_view caseName = "refresh";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    /// Acknowledges the host's last heartbeat.
    using Published = Single<HostPresence, host_control_detail::publishedName>;
    /// A relay allocation for a controller that asked to connect.
    using Offer = Single<RelayAllocation, host_control_detail::offerName>;
    using Value = std::variant<Ready, SourceObserved, Refresh, Published, Offer>;

    Value value;
};

/// One WebSocket message as a control connection or probe receives it.
struct ControlSocketMessage {
    VANTELY_NESTED_ENUM(Kind, data, text)

    Kind kind = Kind::data;
    std::string payload;
};

/// The service's challenge on the control connection: a data message of at
/// most 4096 bytes holding a version-1 challenge, else `invalidProof`; JSON
/// that does not decode, an empty message included, passes its error on.
RelayChallenge readHostControlChallenge(const ControlSocketMessage& message);

/// The challenge on a source-observation probe: as on the control connection,
/// but a message of either kind.
RelayChallenge readProbeChallenge(const ControlSocketMessage& message);

/// The proof for registering `request` against `challenge` at `now`.
HostControlProof makeHostControlProof(const RendezvousRequest& request, const RelayChallenge& challenge,
                                      std::int64_t now);

/// The registration's canonical JSON; over 16384 bytes fails with `capacity`.
Bytes encodeHostControlRegistration(const HostControlRegistration& registration);

/// Signs `request` and its proof with the host's signer and encodes the registration.
boost::asio::awaitable<Bytes> signHostControlRegistration(PairingSigner signer, RendezvousRequest request,
                                                          RelayChallenge challenge, std::int64_t now);

/// What the host takes from an accepted `ready`.
struct ControlReadiness {
    /// The lease ends this long after now (kept on the continuous clock).
    std::chrono::seconds leaseRemaining{0};
    /// Present only when the observed address is publishable.
    std::optional<std::string> observedAddress;
    bool directIPv6 = false;
    bool sourceObservations = false;
    bool carrierSupported = false;
};

/// The first event on the control connection: a data message of at most 4096
/// bytes that is `ready`, else `invalidProof`; a decoding error passes on.
HostControlEvent::Ready readFirstControlEvent(const ControlSocketMessage& message);

/// Accepts `ready` for the heartbeat's lease at wall-clock `now`; another lease
/// or an expiry not within the next day ends the connection with
/// `PeerTLSError::closed`.
ControlReadiness acceptReady(const HostControlEvent::Ready& ready, const UUID& heartbeatLease, std::int64_t now);

/// A later event on the control connection: over 32768 bytes is `capacity`;
/// a text message, undecodable JSON, `ready` or `sourceObserved` is `invalidProof`.
HostControlEvent readLaterControlEvent(const ControlSocketMessage& message);

/// `published` must acknowledge the heartbeat awaiting acknowledgement under
/// the host's lease; else `invalidProof`.
void checkPublished(const HostPresence& presence, const std::optional<RendezvousRequest>& awaitingHeartbeat,
                    const UUID& lease);

/// The one event a probe accepts, in a message of either kind: `sourceObserved`
/// for exactly the request it registered, expiring within 30 seconds of `now`;
/// else `invalidProof` (a decoding error passes on).
DirectSourceObservation readProbeObservation(const ControlSocketMessage& message,
                                             const SignedPairing<RendezvousRequest>& registered, std::int64_t now);

}  // namespace vantely
