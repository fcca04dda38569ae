/*
 * Carries out both sides of admitting a controller to a host, and the host's adoption of a
 * refreshed policy. The host builds a challenge from its current group, rechecks its state once
 * the challenge is signed, and limits how long it stays pending. The controller ties the offer to
 * the host it dialled, then to a group history it has joined, and echoes the challenge as its
 * proof. The host compares that echo with the pending challenge and with its state at that moment,
 * so a policy that changed in between refuses the proof.
 */
#include "VantelyAccessProtocol/HostAccessChecks.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"

namespace vantely {
namespace {

using runtime::ContinuousInstant;
using std::chrono::seconds;

// The result points into `group.members`, so it is valid only while that group lives unchanged;
// null means no member has the id.
const PairingDevice* memberWithID(const VerifiedDeviceGroup& group, const UUID& id) {
    auto found = std::find_if(group.members.begin(), group.members.end(), [&](const auto& m) { return m.id == id; });
    return found == group.members.end() ? nullptr : &*found;
}

// The end is exclusive: at exactly `freshUntil` the state is already stale. Callers run this
// before they dereference `state`.
bool isUsableState(const std::optional<HostAdmissionState>& state, ContinuousInstant now) {
    return state.has_value() && now < state->freshUntil;
}

/// The controller's window: issued at most 30 seconds ahead of its clock and
/// younger than a lifetime of 1 to 30 seconds.
bool isWithinChallengeWindow(const HostAccessChallenge& challenge, std::int64_t now) {
    // `issuedAt` comes from the message and may be any 64-bit value, so the subtraction is
    // checked; an age that does not fit counts as outside the window.
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, challenge.issuedAt, &age)) return false;
    bool lifetimeAccepted =
        challenge.lifetimeSeconds >= 1 && challenge.lifetimeSeconds <= host_access::challengeLifetimeSeconds;
    // With now = 1000 and a lifetime of 30, an issue time of 1030 (age -30) and one of 971 (age
    // 29) pass, while 1031 and 970 (age 30) fail.
    return lifetimeAccepted && age >= -host_access::maximumIssueLeadSeconds && age < challenge.lifetimeSeconds;
}

}  // namespace

HostAccessChallenge buildHostAccessChallenge(const std::optional<HostAdmissionState>& state, const PairingDevice& peer,
                                             HostAccessRealm realm, ByteView channelBinding, ContinuousInstant now,
                                             std::int64_t wallClockSeconds, HostAccessRandomness randomness) {
    require(realm == HostAccessRealm::user && isUsableState(state, now), PairingError::unauthorized);
    require(channelBinding.size() == host_access::randomValueSize, PairingError::unauthorized);
    require(state->group.authorizes(peer, state->hostID), PairingError::unauthorized);
    // Tested after membership, so a peer outside the group gets `unauthorized` and learns nothing
    // of the load. With 63 pending challenges one more is allowed, with 64 none.
    require(state->pendingChallenges < host_access::maximumPendingChallenges &&
                state->admittedSessions < host_access::maximumAdmittedSessions,
            PairingError::capacity);
    require(randomness.nonce.size() == host_access::randomValueSize, PairingError::invalidProof);
    // Revision and digest pin the challenge to this exact policy; `checkHostAccessProof` compares
    // both with the state held when the answer arrives.
    return HostAccessChallenge{randomness.id,
                               state->group.id,
                               state->hostID,
                               peer.id,
                               HostAccessRealm::user,
                               state->group.revision,
                               state->group.digest,
                               std::move(randomness.nonce),
                               Bytes(channelBinding.begin(), channelBinding.end()),
                               wallClockSeconds,
                               host_access::challengeLifetimeSeconds};
}

void ensureChallengeStillIssuable(const HostAdmissionState& issuedUnder,
                                  const std::optional<HostAdmissionState>& current, ContinuousInstant now) {
    require(isUsableState(current, now), PairingError::expired);
    // A refresh that leaves the group identical still counts as a change once it moves
    // `freshUntil`, because the pending deadline is capped by that instant.
    require(current->group == issuedUnder.group && current->hostID == issuedUnder.hostID &&
                current->freshUntil == issuedUnder.freshUntil,
            PairingError::expired);
    // The counts are not compared with `issuedUnder`, since they may move while the challenge is
    // being signed; only the room left now matters.
    require(current->pendingChallenges < host_access::maximumPendingChallenges &&
                current->admittedSessions < host_access::maximumAdmittedSessions,
            PairingError::expired);
}

ContinuousInstant pendingChallengeDeadline(ContinuousInstant now, ContinuousInstant freshUntil) {
    // A policy fresh for another 12 seconds gives a deadline 12 seconds away; one fresh for 200
    // seconds gives the full 30.
    return std::min(now + seconds(host_access::challengeLifetimeSeconds), freshUntil);
}

void checkOfferedHost(const HostAccessOffer& offer, const AuthenticatedOfferHost& host) {
    // The peer supplies this bundle itself, so a successful replay shows only that the history is
    // consistent. The comparisons below tie it to the authenticated channel.
    VerifiedDeviceGroup group = offer.policy.verify();
    require(group.id == host.groupID, PairingError::unauthorized);
    auto expectedHost = group.hostDevice(host.hostID);
    require(expectedHost && expectedHost->id == host.hostDeviceID && expectedHost->publicKey == host.hostPublicKey,
            PairingError::unauthorized);
    // Another Mac of the group could sign a challenge too; only the dialled host's counts here.
    require(offer.challenge.payload.hostID == host.hostID, PairingError::unauthorized);
}

HostAccessProof checkHostAccessOffer(const HostAccessOffer& offer, const ControllerOfferContext& context,
                                     const std::vector<GroupBundle>& joinedBundles) {
    // The offered policy may only move forward from the history this device already trusts.
    const HostAccessChallenge& challenge = offer.challenge.payload;
    // The group id is not yet covered by a checked signature. It merely selects a joined bundle
    // here and is compared with the replayed group's id further down.
    auto joined = std::find_if(joinedBundles.begin(), joinedBundles.end(), [&](const GroupBundle& bundle) {
        return bundle.genesis.payload.groupID == challenge.groupID;
    });
    require(joined != joinedBundles.end(), PairingError::unauthorized);
    // Both steps are needed: `ensureExtends` checks no signatures, and `verify` knows nothing of
    // the history joined earlier.
    GroupBundle::ensureExtends(offer.policy, *joined);
    VerifiedDeviceGroup group = offer.policy.verify();

    // The signing key is taken from the replayed group, not from anything the challenge says about
    // itself.
    auto issuer = group.hostDevice(challenge.hostID);
    require(issuer.has_value(), PairingError::unauthorized);
    // A signature that does not even parse is as unsigned as a wrong one.
    require(offer.challenge.isSignedBy(issuer->publicKey, issuer->id), PairingError::invalidSignature);

    require(isWithinChallengeWindow(challenge, context.now), PairingError::unauthorized);
    // The challenge must name the very policy offered beside it. A history with 3 changes has
    // revision 4, so a challenge for revision 3 is refused with it.
    require(challenge.groupID == group.id && challenge.realm == HostAccessRealm::user &&
                challenge.revision == group.revision && challenge.policyDigest == group.digest,
            PairingError::unauthorized);
    // The size tests matter beside the equality, since two empty bindings would also compare
    // equal.
    require(challenge.nonce.size() == host_access::randomValueSize &&
                context.channelBinding.size() == host_access::randomValueSize &&
                context.channelBinding == challenge.channelBinding,
            PairingError::unauthorized);
    // Membership is judged under the offered policy, so a controller revoked by a newer change
    // stops here even though its joined bundle still lists it.
    require(challenge.deviceID == context.controller.id && group.authorizes(context.controller, challenge.hostID),
            PairingError::unauthorized);
    return HostAccessProof{challenge};
}

PairingDevice checkHostAccessProof(const SignedPairing<HostAccessProof>& proof,
                                   const std::optional<PendingHostChallenge>& pending,
                                   const std::optional<HostAdmissionState>& state, ByteView channelBinding,
                                   ContinuousInstant now) {
    // Two limits apply: the deadline fixed at issue and the freshness of the state held now. Both
    // optionals are tested before they are dereferenced below.
    require(pending.has_value() && isUsableState(state, now) && now < pending->deadline, PairingError::unauthorized);
    const HostAccessChallenge& answered = proof.payload.challenge;
    // Whole-value equality with the host's own copy covers the issue time and lifetime too, so no
    // wall clock is needed here.
    require(answered == pending->challenge && answered.realm == HostAccessRealm::user, PairingError::unauthorized);
    // `channelBinding` belongs to the channel the proof arrived on; a correct echo sent over
    // another channel fails.
    require(channelBinding.size() == host_access::randomValueSize &&
                std::ranges::equal(answered.channelBinding, channelBinding),
            PairingError::unauthorized);
    const VerifiedDeviceGroup& group = state->group;
    require(answered.groupID == group.id && answered.hostID == state->hostID && answered.revision == group.revision &&
                answered.policyDigest == group.digest,
            PairingError::unauthorized);
    // The proof names its device by id alone, so the key to check against comes from the group's
    // record.
    const PairingDevice* member = memberWithID(group, answered.deviceID);
    // As the record is the group's own, its key matches itself; `authorizes` adds that a Mac still
    // answers for the host id. Sessions admitted since the issue may have used up the room, which
    // here gives `unauthorized`, not `capacity`.
    require(member != nullptr && group.authorizes(*member, state->hostID) &&
                state->admittedSessions < host_access::maximumAdmittedSessions,
            PairingError::unauthorized);
    // A signature that does not even parse is a bad signature, not a crypto failure of the host.
    require(proof.isSignedBy(member->publicKey, member->id), PairingError::invalidSignature);
    return *member;
}

PolicyRefreshRequest buildPolicyRefreshRequest(const UUID& groupID, const UUID& hostID, std::int64_t wallClockSeconds,
                                               HostAccessRandomness randomness) {
    require(randomness.nonce.size() == host_access::randomValueSize, PairingError::invalidProof);
    return PolicyRefreshRequest{randomness.id, groupID, hostID, HostAccessRealm::user, std::move(randomness.nonce),
                                wallClockSeconds};
}

RefreshedPolicy checkPolicyRefreshReply(const PairingReply& reply, const PolicyRefreshRequest& sent,
                                        ContinuousInstant builtAt, ContinuousInstant now, const GroupBundle& held,
                                        const PairingDevice& hostDevice) {
    if (const auto* failure = std::get_if<PairingReply::Failure>(&reply.value)) fail(failure->value);
    const auto* answer = std::get_if<PairingReply::Policy>(&reply.value);
    require(answer != nullptr, PairingError::invalidProof);
    const PolicyRefreshResponse& response = answer->value;
    // Equality includes the random challenge and the id, so an answer to an earlier request is
    // refused.
    require(response.request == sent, PairingError::invalidProof);
    require(response.lifetimeSeconds >= 1 && response.lifetimeSeconds <= host_access::maximumRefreshLifetimeSeconds,
            PairingError::invalidProof);
    // Counted from when the request was built, so time in transit uses up the lifetime: 300
    // seconds granted in a reply that took 20 leaves 280.
    ContinuousInstant freshUntil = builtAt + seconds(response.lifetimeSeconds);
    require(now < freshUntil, PairingError::expired);

    GroupBundle::ensureExtends(response.policy, held);
    VerifiedDeviceGroup group = response.policy.verify();
    auto ownRecord = group.hostDevice(sent.hostID);
    // An empty `ownRecord` never equals `hostDevice`, so a policy that dropped this host is
    // refused, as is one that changed any compared part of its record.
    require(group.id == sent.groupID && ownRecord == hostDevice, PairingError::invalidProof);
    return RefreshedPolicy{response.policy, std::move(group), freshUntil};
}

}  // namespace vantely
