#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessProtocol/HostAccessMessages.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

// The rules by which a host admits one paired controller and keeps its policy
// fresh, as pure functions over the values each side holds at the moment of
// the check. The host's authority owns the state (pending challenges, leases,
// clocks) and hands the relevant part in; nothing here stores anything.
// Deadlines and freshness are continuous instants; wall-clock seconds appear
// only in the signed messages.

namespace vantely {

namespace host_access {
/// Validity the host gives every challenge, and the longest a controller accepts.
inline constexpr std::uint16_t challengeLifetimeSeconds = 30;
/// How far ahead of the controller's clock a challenge's issue time may be.
inline constexpr std::int64_t maximumIssueLeadSeconds = 30;
inline constexpr std::size_t maximumPendingChallenges = 64;
inline constexpr std::size_t maximumAdmittedSessions = 8;
/// Nonces, refresh challenges and channel bindings.
inline constexpr std::size_t randomValueSize = 32;
inline constexpr std::uint16_t maximumRefreshLifetimeSeconds = 300;
/// An offer, or a signed proof, travels as one gateway frame of at most this size.
inline constexpr std::size_t maximumMessageBytes = 262144;
}  // namespace host_access

/// What the host's authority holds while it is enabled with a verified group.
struct HostAdmissionState {
    VerifiedDeviceGroup group;
    /// The host identity under which this Mac is reached in the group.
    UUID hostID;
    /// End of the policy's freshness.
    runtime::ContinuousInstant freshUntil;
    std::size_t pendingChallenges = 0;
    std::size_t admittedSessions = 0;
};

/// A challenge the host issued and has not yet seen answered.
struct PendingHostChallenge {
    HostAccessChallenge challenge;
    runtime::ContinuousInstant deadline;
};

/// The random values a new challenge or refresh request carries, drawn by
/// the caller's own sources.
struct HostAccessRandomness {
    UUID id;
    /// Must be exactly 32 bytes.
    Bytes nonce;
};

/// The host's new challenge for `peer` on the channel with `channelBinding`.
/// `state` is absent while the authority is disabled or holds no group. Fails
/// with `unauthorized` (realm, stale policy, binding, membership), `capacity`,
/// or `invalidProof` for a nonce that is not 32 bytes.
HostAccessChallenge buildHostAccessChallenge(const std::optional<HostAdmissionState>& state, const PairingDevice& peer,
                                             HostAccessRealm realm, ByteView channelBinding,
                                             runtime::ContinuousInstant now, std::int64_t wallClockSeconds,
                                             HostAccessRandomness randomness);

/// After signing: fails with `expired` unless the authority still holds the
/// state the challenge was built under, with room for one more pending challenge.
void ensureChallengeStillIssuable(const HostAdmissionState& issuedUnder,
                                  const std::optional<HostAdmissionState>& current,
                                  runtime::ContinuousInstant now);

/// The earlier of the challenge lifetime from now and the policy's freshness.
runtime::ContinuousInstant pendingChallengeDeadline(runtime::ContinuousInstant now,
                                                    runtime::ContinuousInstant freshUntil);

/// The host end of a channel as the controller's TLS layer authenticated it.
struct AuthenticatedOfferHost {
    UUID groupID;
    UUID hostID;
    /// The authenticated peer's device identifier and signing key.
    UUID hostDeviceID;
    Bytes hostPublicKey;
};

/// The controller's check that an offer comes from the host it dialled, made
/// before anything stored is read: the offered policy replays, is the
/// channel's group and has the authenticated peer as its host device for the
/// channel's host, and the challenge is for that host. Fails with
/// `unauthorized`, or passes on the errors of the bundle replay.
void checkOfferedHost(const HostAccessOffer& offer, const AuthenticatedOfferHost& host);

/// What the controller knows of itself for one channel.
struct ControllerOfferContext {
    PairingDevice controller;
    /// The binding the controller derived itself for this channel.
    Bytes channelBinding;
    /// The controller's wall clock, whole seconds since 1970.
    std::int64_t now = 0;
};

/// The controller's check of an offer against the group bundles it has joined;
/// returns the proof to sign. Fails with `unauthorized`, or passes on the
/// errors of the bundle replay, `conflict` and `invalidSignature`.
HostAccessProof checkHostAccessOffer(const HostAccessOffer& offer, const ControllerOfferContext& context,
                                     const std::vector<GroupBundle>& joinedBundles);

/// The host's check of a signed proof that arrived on the channel with
/// `channelBinding`. `pending` is the challenge the caller has just removed
/// from its pending set under the proof's challenge id (absent when none was
/// there), so a challenge is answered once whatever the outcome. Returns the
/// admitted member; fails with `unauthorized` or the signature's error.
PairingDevice checkHostAccessProof(const SignedPairing<HostAccessProof>& proof,
                                   const std::optional<PendingHostChallenge>& pending,
                                   const std::optional<HostAdmissionState>& state, ByteView channelBinding,
                                   runtime::ContinuousInstant now);

/// A fresh refresh request for the host's group, whose challenge is the
/// randomness's nonce; `invalidProof` for a nonce that is not 32 bytes.
PolicyRefreshRequest buildPolicyRefreshRequest(const UUID& groupID, const UUID& hostID, std::int64_t wallClockSeconds,
                                               HostAccessRandomness randomness);

/// A policy the host may adopt, and until when.
struct RefreshedPolicy {
    GroupBundle policy;
    VerifiedDeviceGroup group;
    runtime::ContinuousInstant freshUntil;
};

/// The host's check of the service's reply to `sent`, which it built at
/// `builtAt`. A failure reply throws its error; `invalidProof`, `expired`,
/// `conflict` and the replay's errors otherwise.
RefreshedPolicy checkPolicyRefreshReply(const PairingReply& reply, const PolicyRefreshRequest& sent,
                                        runtime::ContinuousInstant builtAt, runtime::ContinuousInstant now,
                                        const GroupBundle& held, const PairingDevice& hostDevice);

}  // namespace vantely
