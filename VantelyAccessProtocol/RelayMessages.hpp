#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "VantelyAccessProtocol/RelayFrameLayout.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

// The relay session a controller and a host meet on when no direct route
// works, and the opening exchange of a relay socket. The same challenge opens
// the host's control connection and its source-observation probes, under its
// own version there.

namespace vantely {

/// The two ends of a relay session; also the role flag of traversal packets.
VANTELY_ENUM(RelayRole, host, controller)

/// A relay session granted by the rendezvous service. Holds a ticket, so it
/// prints only as "RelayAllocation(<redacted>)".
struct RelayAllocation {
    static constexpr std::int64_t relayShardCount = 16;
    static constexpr std::size_t ticketSize = 32;
    /// How far ahead of now the controller accepts the allocation's and the presence's ends.
    static constexpr std::int64_t maximumAllocationSeconds = 60;
    static constexpr std::int64_t maximumPresenceSeconds = 90;

    /// The controller's signed `connect` request that this answers.
    SignedPairing<RendezvousRequest> request;
    HostPresence presence;
    UUID sessionID;
    /// The role in which the receiving side joins.
    RelayRole role = RelayRole::controller;
    Bytes ticket;
    std::uint64_t revision = 0;
    std::int64_t expiresAt = 0;
    /// 0 to 15; divided by 4 it is the shard index of the route.
    std::int64_t relayShard = 0;
    std::optional<DirectRouteOffer> directOffer;
    /// 1 enables carrier epochs in `RelayReady`.
    std::optional<std::int64_t> carrierVersion;

    /// True when `relayShard` is a valid shard serving `route`'s service shard.
    bool servesShardOf(const AccessRoute& route) const;

    static constexpr auto codingFields() {
        return std::tuple{field("request", &RelayAllocation::request),
                          field("presence", &RelayAllocation::presence),
                          field("sessionID", &RelayAllocation::sessionID),
                          field("role", &RelayAllocation::role),
                          field("ticket", &RelayAllocation::ticket),
                          field("revision", &RelayAllocation::revision),
                          field("expiresAt", &RelayAllocation::expiresAt),
                          field("relayShard", &RelayAllocation::relayShard),
                          field("directOffer", &RelayAllocation::directOffer),
                          field("carrierVersion", &RelayAllocation::carrierVersion)};
    }
};

std::ostream& operator<<(std::ostream& out, const RelayAllocation&);

/// What the controller asked for, against which it checks an allocation.
struct RelayAllocationRequest {
    AccessRoute route;
    UUID sessionID;
    /// The payload of the signed `connect` request that was sent.
    RendezvousRequest connect;
    /// The host the route leads to.
    PairingDevice host;
};

/// The controller's check of an allocation at wall-clock time `now`; every
/// broken rule, the presence's signature included, is `invalidProof`.
void checkRelayAllocation(const RelayAllocation& allocation, const RelayAllocationRequest& requested, std::int64_t now);

/// The service's first message on a relay, control or probe socket.
struct RelayChallenge {
    /// The version on the host's control connection and its probes.
    static constexpr std::int64_t hostControlVersion = 1;
    /// The version on relay sockets.
    static constexpr std::int64_t relaySocketVersion = 3;
    static constexpr std::size_t nonceSize = 32;
    static constexpr std::size_t maximumMessageBytes = 4096;

    std::int64_t version = relaySocketVersion;
    Bytes nonce;

    /// A relay socket's challenge.
    static RelayChallenge fromNonce(Bytes nonce) { return RelayChallenge{relaySocketVersion, std::move(nonce)}; }

    /// Fails with `invalidProof` unless the version is the one the socket
    /// speaks and the nonce has 32 bytes.
    void check(std::int64_t expectedVersion) const;
    /// Bounds, decodes and checks one received message: an oversized message
    /// is `invalidProof`; JSON that does not decode, an empty message
    /// included, passes its error on.
    static RelayChallenge read(std::string_view message, std::int64_t expectedVersion);

    static constexpr auto codingFields() {
        return std::tuple{field("version", &RelayChallenge::version), field("nonce", &RelayChallenge::nonce)};
    }
};

/// A device's signed answer to a relay's challenge. Holds the ticket, so it
/// prints only as "RelayJoin(<redacted>)".
struct RelayJoin {
    static constexpr std::string_view purpose = "relay-join-user-v1";
    static constexpr std::size_t maximumMessageBytes = 4096;

    UUID sessionID;
    RelayRole role = RelayRole::controller;
    Bytes ticket;
    /// The nonce of the challenge answered.
    Bytes challenge;
    std::int64_t issuedAt = 0;
    /// True on a re-attachment, absent otherwise (false is never sent).
    std::optional<bool> reattaching;

    /// The join for `allocation` answering a relay socket's `challenge`; fails
    /// with `invalidProof` for a challenge of another version or size, or a
    /// ticket that is not 32 bytes.
    static RelayJoin answering(const RelayAllocation& allocation, const RelayChallenge& challenge, std::int64_t now,
                               bool reattaching);

    static constexpr auto codingFields() {
        return std::tuple{field("sessionID", &RelayJoin::sessionID), field("role", &RelayJoin::role),
                          field("ticket", &RelayJoin::ticket),       field("challenge", &RelayJoin::challenge),
                          field("issuedAt", &RelayJoin::issuedAt),   field("reattaching", &RelayJoin::reattaching)};
    }
};

std::ostream& operator<<(std::ostream& out, const RelayJoin&);

/// The relay's answer to a valid join.
struct RelayReady {
    static constexpr std::uint64_t maximumCarrierEpoch = 10000;
    static constexpr std::size_t maximumMessageBytes = 4096;

    UUID sessionID;
    std::int64_t windowChunks = 0;
    std::optional<std::uint64_t> carrierEpoch;

    /// Fails with `invalidProof` unless it answers `allocation`'s session with
    /// the frame layout's window and the carrier epoch rules hold.
    void check(const RelayAllocation& allocation, bool reattaching) const;
    /// Bounds, decodes and checks one received message: an oversized message
    /// is `invalidProof`; JSON that does not decode, an empty message
    /// included, passes its error on.
    static RelayReady read(std::string_view message, const RelayAllocation& allocation, bool reattaching);

    static constexpr auto codingFields() {
        return std::tuple{field("sessionID", &RelayReady::sessionID), field("windowChunks", &RelayReady::windowChunks),
                          field("carrierEpoch", &RelayReady::carrierEpoch)};
    }
};

}  // namespace vantely
