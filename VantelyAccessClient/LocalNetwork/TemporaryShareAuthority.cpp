/*
 * Keeps one share's state on an actor and moves it forward only: offered, leased, connected,
 * ended. make signs the invitation and starts the expiry task, offer adds pending challenges,
 * claim trades one of them for the single lease, and markConnected moves the gate's deadline.
 * Closing the gate runs a hook that closes the registered streams, so ending the share also ends
 * its connections. Signing suspends inside an actor job, so offer checks the state again
 * afterwards.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryShareAuthority.hpp"

#include <chrono>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

/// The channel binding every guest connection exports.
constexpr std::size_t guestChannelBindingLength = 32;
constexpr std::size_t guestNonceLength = 32;

// Run first in offer, claim and markConnected, so a cancelled caller changes nothing. end,
// discardChallenge and isLeasedTo leave it out, since clean-up needs them after a cancellation
// too.
awaitable<void> failIfCancelled() {
    co_await runtime::throwIfCancelled();
}

/// The gate's first deadline: the continuous instant at which the wall clock,
/// read together with `now`, reaches the invitation's expiry.
runtime::ContinuousInstant expiryInstant(const HostAccessTime& now, std::int64_t expiresAt) {
    // With expiry at 1600 and a wall time of 1000.25, the deadline is 599.75 s after now.instant.
    // An expiry already past gives a deadline before now.
    const std::chrono::duration<double> remaining(double(expiresAt) - now.wallTime);
    return now.instant + std::chrono::duration_cast<runtime::ContinuousInstant::duration>(remaining);
}

}  // namespace

awaitable<std::shared_ptr<TemporaryShareAuthority>> TemporaryShareAuthority::make(
    runtime::asio::any_io_executor executor, UUID id, PairingSigner signer, HostAccessClock clock) {
    // This one reading sets both the invitation's times and the gate's deadline, so time spent
    // signing counts against the share: after 5 s of signing, about 595 s are left.
    const HostAccessTime now = clock.read();
    require(now.hasMessageWallTime(), PairingError::unavailable);
    auto asking = signer.identity();
    PairingDevice host = co_await std::move(asking);
    const std::int64_t createdAt = now.wholeSeconds();
    auto signing = signer.sign(TemporaryInvitation::make(id, std::move(host), createdAt, createdAt + shareLifetimeSeconds));
    SignedPairing<TemporaryInvitation> invitation = co_await std::move(signing);
    TemporarySharingLink link = TemporarySharingLink::create(std::move(invitation));

    std::shared_ptr<TemporaryShareAuthority> authority(
        new TemporaryShareAuthority(executor, std::move(link), std::move(signer), std::move(clock), now));
    auto checking = failIfCancelled();
    co_await std::move(checking);
    // Done here and not in the constructor: the expiry task needs weak_from_this, which works only
    // once a shared_ptr owns the object, and expiration_ belongs to the actor.
    auto opening = authority->actor_.run([authority]() -> awaitable<void> {
        require(authority->gate_->isAdmitted(), PairingError::expired);
        authority->scheduleExpiration();
        co_return;
    });
    co_await std::move(opening);
    co_return authority;
}

// Initialisation follows the declaration order in the class: invitation_ is copied before link is
// moved away, and gate_ comes last because it reads invitation_, clock_ and scopes_. The gate's
// hook captures the registry and not this, since leases can keep the gate alive longer than the
// authority.
TemporaryShareAuthority::TemporaryShareAuthority(const runtime::asio::any_io_executor& executor,
                                                 TemporarySharingLink link, PairingSigner signer,
                                                 HostAccessClock clock, HostAccessTime now)
    : actor_(executor),
      invitation_(link.invitation()),
      signer_(std::move(signer)),
      clock_(std::move(clock)),
      link_(std::move(link)),
      scopes_(std::make_shared<TemporaryStreamRegistry>()),
      gate_(std::make_shared<HostSessionAdmission>(
          HostSessionAdmission::State{false, now, expiryInstant(now, invitation_.payload.expiresAt)}, clock_,
          [scopes = scopes_] { scopes->close(); })) {}

TemporaryShareAuthority::~TemporaryShareAuthority() {
    // The sleeping task holds only a weak pointer, so it does not keep the authority from getting
    // here.
    expiration_.cancel();
    gate_->close();
}

// Touches nothing but the gate, so it needs no turn on the actor; the link and challenges stay
// until endNow, but isAvailable is already false.
void TemporaryShareAuthority::closeAdmission() { gate_->close(); }

awaitable<void> TemporaryShareAuthority::end() {
    return actor_.run([this]() -> awaitable<void> {
        endNow();
        co_return;
    });
}

// Leaves lease_ in place, so isLeasedTo still answers correctly after the share has ended.
void TemporaryShareAuthority::endNow() {
    closeAdmission();
    link_.reset();
    challenges_.clear();
    expiration_.cancel();
}

bool TemporaryShareAuthority::isAvailable() {
    // Both clocks count: the gate runs on the continuous clock, so a wall clock set forward past
    // the expiry makes the share unavailable before the gate's deadline.
    return gate_->isAdmitted() && clock_.read().wallTime < double(invitation_.payload.expiresAt) && !lease_ &&
           link_.has_value();
}

awaitable<TemporarySharingLink> TemporaryShareAuthority::activeLink() {
    return actor_.run([this]() -> awaitable<TemporarySharingLink> {
        require(isAvailable(), PairingError::expired);
        co_return *link_;
    });
}

awaitable<TemporaryGuestOffer> TemporaryShareAuthority::offer(TemporaryGatewayPeerIdentity peer) {
    return actor_.run([this, peer = std::move(peer)]() -> awaitable<TemporaryGuestOffer> {
        auto checking = failIfCancelled();
        co_await std::move(checking);
        require(isAvailable(), PairingError::alreadyClaimed);
        peer.device.validate();
        const TemporaryInvitation& invited = invitation_.payload;
        require(peer.invitationID == invited.id && peer.hostID == invited.host.id &&
                    peer.channelBinding.size() == guestChannelBindingLength,
                PairingError::unauthorized);

        const std::int64_t now = clock_.read().wholeSeconds();
        // Nothing else removes challenges by age, so stale ones are dropped before the limit is
        // checked. At now = 100, one issued at 70 goes and one issued at 71 stays.
        std::erase_if(challenges_,
                      [&](const auto& entry) { return !(now - challengeLifetimeSeconds < entry.second.issuedAt); });
        require(challenges_.size() < pendingChallengeLimit, PairingError::capacity);
        TemporaryGuestChallenge challenge{UUID::random(),
                                          invited.id,
                                          PairingCrypto::digest(invited),
                                          peer.device,
                                          PairingCrypto::randomBytes(guestNonceLength),
                                          peer.channelBinding,
                                          now,
                                          TemporaryGuestChallenge::maximumLifetimeSeconds};
        // Stored before signing, so it takes one of the 8 places while the signer works and offers
        // made meanwhile cannot exceed the limit.
        challenges_[challenge.id] = challenge;

        std::optional<SignedPairing<TemporaryGuestChallenge>> signedChallenge;
        try {
            auto signing = signer_.sign(challenge);
            signedChallenge = co_await std::move(signing);
        } catch (...) {
            // Frees the place, as does each failure path below.
            forgetChallenge(challenge.id);
            throw;
        }
        // Anything may have run on the actor while the signer worked.
        auto token = co_await runtime::currentCancellation();
        // A claim or an end clears the map, and a later offer may have dropped this entry as
        // stale. Finding it unchanged shows that none of these happened.
        auto pending = challenges_.find(challenge.id);
        if (token.isCancelled() || !gate_->isAdmitted() || lease_ || pending == challenges_.end() ||
            pending->second != challenge) {
            forgetChallenge(challenge.id);
            throw GatewayFailure(GatewayError::closed);
        }
        try {
            // Offers are made only while the signer is still the invitation's host.
            signedChallenge->verify(invited.host.publicKey, invited.host.id);
        } catch (...) {
            forgetChallenge(challenge.id);
            throw;
        }
        co_return TemporaryGuestOffer{invitation_, std::move(*signedChallenge)};
    });
}

void TemporaryShareAuthority::forgetChallenge(const UUID& id) { challenges_.erase(id); }

awaitable<void> TemporaryShareAuthority::discardChallenge(UUID challengeID) {
    return actor_.run([this, challengeID]() -> awaitable<void> {
        forgetChallenge(challengeID);
        co_return;
    });
}

awaitable<bool> TemporaryShareAuthority::isLeasedTo(UUID challengeID) {
    // A lease carries the id of the challenge it was granted for, so comparing ids is enough.
    return actor_.run([this, challengeID]() -> awaitable<bool> { co_return lease_ && lease_->id == challengeID; });
}

awaitable<TemporaryGuestLease> TemporaryShareAuthority::claim(SignedPairing<TemporaryGuestProof> proof,
                                                              TemporaryGatewayPeerIdentity peer) {
    // Nothing suspends after the cancellation check, so the checks and the grant form one step on
    // the actor and two guests cannot both find the share free. A refused proof leaves its
    // challenge pending.
    return actor_.run([this, proof = std::move(proof), peer = std::move(peer)]() -> awaitable<TemporaryGuestLease> {
        auto checking = failIfCancelled();
        co_await std::move(checking);
        require(isAvailable(), PairingError::alreadyClaimed);
        const TemporaryGuestChallenge& answered = proof.payload.challenge;
        const TemporaryInvitation& invited = invitation_.payload;
        auto pending = challenges_.find(answered.id);
        // Compares the whole returned challenge with the stored one, so a change to any compared
        // field fails. The device and channel must also be those of this connection, so a proof
        // made for another channel is refused.
        require(pending != challenges_.end() && pending->second == answered && answered.guest == peer.device &&
                    answered.channelBinding == peer.channelBinding && peer.invitationID == invited.id &&
                    peer.hostID == invited.host.id,
                PairingError::invalidProof);
        const std::int64_t now = clock_.read().wholeSeconds();
        // At now = 100, a challenge issued at 71 passes, while one issued at 70 or 101 is refused.
        require(answered.issuedAt <= now && now - challengeLifetimeSeconds < answered.issuedAt, PairingError::expired);
        proof.verify(peer.device.publicKey, peer.device.id);
        // Needs link_, which isAvailable has shown to be present and which is dropped just below.
        link_->verifyProof(proof.payload);

        // The lease shares gate_, so the deadline set later by markConnected applies to it as
        // well.
        lease_ = TemporaryGuestLease{answered.id, invited.id, peer.device, gate_};
        link_.reset();
        // Every other pending guest loses its challenge. answered refers into proof and not into
        // this map, so it stays valid, but pending does not.
        challenges_.clear();
        co_return *lease_;
    });
}

awaitable<void> TemporaryShareAuthority::markConnected(UUID leaseID) {
    return actor_.run([this, leaseID]() -> awaitable<void> {
        auto checking = failIfCancelled();
        co_await std::move(checking);
        // Refusing a second call keeps the 7200 s window from being started again.
        if (!lease_ || lease_->id != leaseID || connected_) throw GatewayFailure(GatewayError::closed);
        const HostAccessTime now = clock_.read();
        // Reaching the expiry exactly counts as expired, and the negated form also catches a wall
        // time that is not a number.
        if (!(now.wallTime < double(invitation_.payload.expiresAt))) {
            closeAdmission();
            fail(PairingError::expired);
        }
        // Connected 540 s into the share, the deadline moves from 600 s to 7740 s after its start.
        // If the gate refuses, connected_ stays false.
        if (!gate_->reanchor(now, now.instant + std::chrono::seconds(connectedLifetimeSeconds)))
            throw GatewayFailure(GatewayError::closed);
        connected_ = true;
        // The running task sleeps towards the old deadline, so it is replaced.
        scheduleExpiration();
    });
}

void TemporaryShareAuthority::scheduleExpiration() {
    expiration_.cancel();
    expiration_ = runtime::spawn(actor_.executor(), runExpiration(weak_from_this(), clock_, gate_->deadline()));
}

// Static and given copies, so it needs no live authority while it sleeps; it takes a strong
// reference only to expire the share.
awaitable<void> TemporaryShareAuthority::runExpiration(std::weak_ptr<TemporaryShareAuthority> authority,
                                                       HostAccessClock clock, runtime::ContinuousInstant deadline) {
    // Runs on the authority's strand, so after the sleep its state is ours.
    auto sleeping = clock.sleepUntil(deadline);
    co_await std::move(sleeping);
    if (auto held = authority.lock()) held->expireIfDue(deadline);
}

// A task made for 600 s that wakes after the move to 7740 s sees a different deadline and does
// nothing. The second test keeps an early wake-up from ending the share.
void TemporaryShareAuthority::expireIfDue(runtime::ContinuousInstant deadline) {
    // A window moved since the task started has a task of its own.
    if (gate_->deadline() == deadline && !(clock_.read().instant < deadline)) endNow();
}

}  // namespace vantely
