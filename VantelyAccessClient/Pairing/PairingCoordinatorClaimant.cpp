/*
 * Takes a device from a join link to membership: accepting a link parses it and picks the
 * transport, claiming inspects the invitation, checks the group's policy against the link and
 * sends a signed claim, and an approved status ends with the group stored. The link, transport,
 * policy and claim are shared between these calls, so they must come in that order.
 * joinGeneration_ rises when a link is accepted or dropped, and suspended work compares its own
 * copy with it before it goes on.
 */
#include <algorithm>

#include "Platform/Crypto/KeyErrors.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"

// The claimant's side: joining another device's group through a join link.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// The link's administrator key, or nothing when it is no point on the curve.
std::optional<Bytes> expandedAdministratorKey(const DevicePairingLink& link) {
    try {
        return link.administratorPublicKey();
    } catch (const crypto::KeyParsingError&) {
        // The require in claimIncomingOnActor turns this into PairingError::unauthorized, the same
        // answer as for a key that is not in the group.
        return std::nullopt;
    }
}

}  // namespace

asio::awaitable<PairingPreview> PairingCoordinator::acceptIncomingLink(URL link) {
    return actor_.run([this, link = std::move(link)]() -> asio::awaitable<PairingPreview> {
        co_await runtime::throwIfCancelled();
        // Raised and cleared before parsing, so a link that fails to parse still ends the previous
        // join and leaves no incoming state behind.
        ++joinGeneration_;
        incoming_.reset();
        incomingPolicy_.reset();
        incomingTransport_.reset();
        claim_.reset();
        auto parsed = DevicePairingLink::parse(link, now_(), allowLocalHTTP_);
        incoming_ = parsed;
        incomingTransport_ = transportFactory_(parsed.serviceURL());
        co_return previewOf(parsed);
    });
}

asio::awaitable<PendingPairingDevice> PairingCoordinator::claimIncoming() {
    return actor_.run([this] { return claimIncomingOnActor(); });
}

asio::awaitable<PairingProgress> PairingCoordinator::queryClaimantStatus() {
    return actor_.run([this] { return queryClaimantStatusOnActor(); });
}

asio::awaitable<void> PairingCoordinator::dropIncoming() {
    return actor_.run([this]() -> asio::awaitable<void> {
        // A claim under way ends at its next generation check.
        ++joinGeneration_;
        incoming_.reset();
        incomingPolicy_.reset();
        incomingTransport_.reset();
        claim_.reset();
        co_return;
    });
}

asio::awaitable<PendingPairingDevice> PairingCoordinator::resendClaim(std::int64_t generation) {
    // Copied because a dropped or newer link may reset claim_ while the send is suspended, and the
    // result is built from the claim afterwards.
    const auto claim = *claim_;
    co_await runtime::throwIfCancelled();
    // Any reply but a failure is acceptance.
    auto resending = send(*incomingTransport_, {PairingCommand::Claim{claim, incoming_->redemptionToken()}});
    co_await std::move(resending);
    co_await ensureGeneration(generation, joinGeneration_);
    co_return PendingPairingDevice{claim.payload.device, claim.payload.confirmationCode()};
}

asio::awaitable<PendingPairingDevice> PairingCoordinator::claimIncomingOnActor() {
    BusyScope claiming(isClaiming_);
    require(incoming_ && incomingTransport_, PairingError::invalidLink);
    const auto generation = joinGeneration_;
    // A claim already signed is sent again as it was: the same claim, nonce and code.
    if (claim_) {
        auto pending = co_await resendClaim(generation);
        co_return pending;
    }

    // Copies, since incoming_ and incomingTransport_ may be reset or replaced during the
    // suspensions below.
    const auto link = *incoming_;
    const auto transport = *incomingTransport_;
    auto joined = co_await storage_.loadJoined();
    // known points into joined, so joined must stay unchanged until the policy has been compared
    // with it.
    const GroupBundle* known = firstOfGroup(joined, link.groupID());
    if (known) link.verifyGenesis(known->genesis);

    auto inspecting = exchange<PairingReply::Invitation>(transport, {PairingCommand::Inspect{link.invitationID()}});
    auto inspected = co_await std::move(inspecting);
    link.verifyGenesis(inspected.genesis);
    // A reply without a policy stands for a group with no changes, just its genesis. A policy in
    // the reply brings a genesis of its own, which is checked against the link too.
    GroupBundle policy = inspected.policy ? std::move(*inspected.policy) : GroupBundle{inspected.genesis, {}};
    link.verifyGenesis(policy.genesis);
    // A group already stored here may only move forward: a policy that does not extend the stored
    // one is refused.
    if (known) GroupBundle::ensureExtends(policy, *known);
    const auto group = policy.verify();

    auto administratorKey = expandedAdministratorKey(link);
    // The link's key must belong to the administrator's entry in the verified group before the
    // invitation's signature is checked with it; otherwise the link would vouch for itself.
    require(administratorKey && group.memberWithKey(link.administratorID(), *administratorKey) != nullptr,
            PairingError::unauthorized);
    inspected.invitation.verify(*administratorKey, link.administratorID());

    auto device = co_await signer_.identity();
    bool alreadyMember = std::any_of(group.members.begin(), group.members.end(), [&](const PairingDevice& member) {
        // Either match is enough: a known id with a new key conflicts, and so does a known key
        // under a new id.
        return member.id == device.id || member.publicKey == device.publicKey;
    });
    require(!alreadyMember, PairingError::conflict);
    // An approved Mac replaces its owner group, so a conflict is found here, before a claim is
    // sent, and looked for again on approval.
    if (device.kind == PairingDevice::Kind::mac) co_await ensureNotHostingOtherGroup(group.id, device.id);

    auto unsignedClaim = link.claim(device, inspected.invitation.payload, UUID::random());
    auto signing = signer_.sign(std::move(unsignedClaim));
    auto claim = co_await std::move(signing);
    // Checked after the last wait before claim_ is written, so a superseded claim cannot land in a
    // newer link's state.
    co_await ensureGeneration(generation, joinGeneration_);
    // Stored before it is sent, so a claim whose reply is lost is sent again unchanged.
    incomingPolicy_ = std::move(policy);
    claim_ = claim;
    auto sending = send(transport, {PairingCommand::Claim{claim, link.redemptionToken()}});
    co_await std::move(sending);
    co_await ensureGeneration(generation, joinGeneration_);
    co_return PendingPairingDevice{std::move(device), claim.payload.confirmationCode()};
}

asio::awaitable<void> PairingCoordinator::ensureNotHostingOtherGroup(const UUID& groupID, const UUID& deviceID) {
    auto owner = co_await storage_.loadOwner();
    // Joining passes when no owner group is stored, when it is this same group, or when the device
    // is no longer a member of the stored one.
    if (!owner || groupOf(*owner) == groupID) co_return;
    const auto hosted = owner->verify();
    require(!hasMemberWithID(hosted, deviceID), PairingError::conflict);
}

asio::awaitable<PairingProgress> PairingCoordinator::queryClaimantStatusOnActor() {
    require(incoming_ && incomingTransport_ && claim_, PairingError::invalidLink);
    const auto generation = joinGeneration_;
    const auto link = *incoming_;
    const auto transport = *incomingTransport_;
    const auto claim = *claim_;
    const auto claimedPolicy = incomingPolicy_;
    auto query = co_await signQuery(PairingQuery::Operation::claimantStatus, link.groupID(), link.invitationID(),
                                    claim.payload.id);
    auto asking = exchange<PairingReply::Status>(transport, {PairingCommand::Query{std::move(query)}});
    auto reply = co_await std::move(asking);
    PairingStatus status = std::move(reply.value);
    co_await ensureGeneration(generation, joinGeneration_);
    // Nothing is cleared here, so the caller can ask again with the same claim.
    if (status.state != EnrollmentStatus::approved) co_return PairingProgress{status.state, std::nullopt, std::nullopt};

    require(status.group.has_value(), PairingError::invalidProof);
    const GroupBundle group = std::move(*status.group);
    link.verifyGenesis(group.genesis);
    // The approved group must extend the policy seen when claiming, so no change known then can be
    // missing.
    if (claimedPolicy) GroupBundle::ensureExtends(group, *claimedPolicy);
    confirmAdmission(claim.payload, link.administratorID(), group);
    auto verified = group.verify();
    const auto& device = claim.payload.device;
    require(hasExactMember(verified, device), PairingError::invalidProof);

    if (device.kind == PairingDevice::Kind::mac) {
        // This Mac becomes a host of the group it joined.
        co_await ensureNotHostingOtherGroup(verified.id, device.id);
        auto replacing = storage_.replaceOwner(group);
        co_await std::move(replacing);
        auto telling = onOwnerPolicyChanged_(group);
        co_await std::move(telling);
        // With both fields set, prepareHostOnActor answers from memory and skips the bootstrap.
        ownerGroup_ = group;
        preparedHost_ = true;
    } else {
        auto saving = storage_.saveJoined(group);
        co_await std::move(saving);
    }
    // Comes after the store: a join superseded by now keeps its stored group but must not clear
    // the newer link's state.
    co_await ensureGeneration(generation, joinGeneration_);
    incoming_.reset();
    incomingPolicy_.reset();
    claim_.reset();
    incomingTransport_.reset();
    co_return PairingProgress{EnrollmentStatus::approved, std::nullopt, std::move(verified)};
}

}  // namespace vantely
