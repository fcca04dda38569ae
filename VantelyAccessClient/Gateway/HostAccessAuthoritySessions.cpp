/*
 * Admits devices in two steps and then looks after their sessions: a signed challenge waits in
 * pending_ until a proof trades it for a lease in sessions_, under the same id, and that lease is
 * later checked, renewed or closed. The public methods hop onto the actor, where admit, isValid
 * and renewValid run without suspending and so see one steady state. Signing does suspend, so
 * issueChallenge checks the state again afterwards. Adding, spending or renewing an entry rearms
 * the expiry timer.
 */
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"

// Challenges and session leases: a challenge is pending until its proof
// arrives (spent whatever the outcome), it is discarded, its deadline or the
// policy's freshness passes, or the state is reset; a session lasts until its
// lease deadline, its admission closes, its device loses its place in the
// group, it is closed, a renewal fails or the state is reset.

namespace vantely {

namespace {

const PairingDevice* firstMember(const VerifiedDeviceGroup& group, const UUID& deviceID) {
    auto found = std::find_if(group.members.begin(), group.members.end(),
                              [&](const PairingDevice& member) { return member.id == deviceID; });
    return found == group.members.end() ? nullptr : &*found;
}

}  // namespace

runtime::asio::awaitable<HostAccessOffer> HostAccessAuthority::issueChallenge(UUID deviceID, HostAccessRealm realm,
                                                                              Bytes channelBinding) {
    return actor_.run([this, deviceID, realm,
                       channelBinding = std::move(channelBinding)]() -> runtime::asio::awaitable<HostAccessOffer> {
        // Observing the time first drops overdue challenges and sessions, so they no longer count
        // towards the limits when admissionState reads the table sizes.
        const HostAccessTime issuedAt = observeTime();
        auto state = admissionState();
        const PairingDevice* device = state ? firstMember(state->group, deviceID) : nullptr;
        require(device != nullptr, PairingError::unauthorized);
        const HostAccessChallenge challenge = buildHostAccessChallenge(
            state, *device, realm, channelBinding, issuedAt.instant, static_cast<std::int64_t>(issuedAt.wallTime),
            {dependencies_.uuid(), dependencies_.randomBytes()});
        // Taken before the signer is awaited, since the actor can run other work in the meantime.
        // policy_ is set here because applyBundle fills it together with group_.
        const auto generation = generation_;
        const GroupBundle policy = *policy_;

        auto signature = co_await dependencies_.signer.sign(challenge);
        const HostAccessTime signedAt = observeTime();
        auto token = co_await runtime::currentCancellation();
        require(generation == generation_ && enabled_ && !token.isCancelled(), PairingError::expired);
        // Freshness can lapse and other challenges can fill the table without moving generation_,
        // so the states before and after signing both go to this check.
        ensureChallengeStillIssuable(*state, admissionState(), signedAt.instant);
        // Counted from issuedAt, so signing uses up part of the challenge's life. With a 30 s
        // life, one issued at 100 s and signed at 104 s has 26 s left; if freshness ends at 110 s,
        // it has 6 s.
        const auto deadline = pendingChallengeDeadline(issuedAt.instant, state->freshUntil);
        require(signedAt.instant < deadline, PairingError::expired);
        // A session takes over its challenge's id, so the new id must be free in both tables;
        // emplace would silently keep an old entry.
        require(!pending_.contains(challenge.id) && !sessions_.contains(challenge.id), PairingError::expired);

        pending_.emplace(challenge.id, Pending{challenge, deadline});
        scheduleExpiry();
        co_return HostAccessOffer{std::move(signature), policy};
    });
}

runtime::asio::awaitable<void> HostAccessAuthority::discardChallenge(UUID challengeID) {
    return actor_.run([this, challengeID]() -> runtime::asio::awaitable<void> {
        pending_.erase(challengeID);
        scheduleExpiry();
        co_return;
    });
}

runtime::asio::awaitable<HostSessionLease> HostAccessAuthority::verifyProof(SignedPairing<HostAccessProof> proof,
                                                                            Bytes channelBinding,
                                                                            std::function<void()> closeAdmission) {
    return actor_.run([this, proof = std::move(proof), channelBinding = std::move(channelBinding),
                       closeAdmission = std::move(closeAdmission)]() mutable
                      -> runtime::asio::awaitable<HostSessionLease> {
        co_return admit(proof, channelBinding, std::move(closeAdmission));
    });
}

HostSessionLease HostAccessAuthority::admit(const SignedPairing<HostAccessProof>& proof, const Bytes& channelBinding,
                                            std::function<void()> closeAdmission) {
    // Overdue challenges are removed here, so a proof that comes too late finds no entry and fails
    // as unauthorized, not expired.
    const HostAccessTime now = observeTime();
    auto found = pending_.find(proof.payload.challenge.id);
    require(found != pending_.end(), PairingError::unauthorized);
    // Spent from here on, whatever the outcome.
    std::optional<PendingHostChallenge> spent = PendingHostChallenge{found->second.challenge, found->second.deadline};
    pending_.erase(found);
    PairingDevice device;
    try {
        device = checkHostAccessProof(proof, spent, admissionState(), channelBinding, now.instant);
    } catch (...) {
        scheduleExpiry();
        throw;
    }
    const HostAccessChallenge& challenge = spent->challenge;
    // Reading *freshness_ and *localHostID_ from here on counts on checkHostAccessProof throwing
    // when admissionState is empty. Admission and lease get the same deadline, so they end
    // together.
    auto admission = std::make_shared<HostSessionAdmission>(
        HostSessionAdmission::State{.closed = false, .anchor = now, .deadline = *freshness_}, dependencies_.clock,
        std::move(closeAdmission));
    HostSessionLease lease{challenge.id, device.id,     *localHostID_,         HostAccessRealm::user,
                           challenge.revision, *freshness_, dependencies_.uuid(), std::move(admission)};
    sessions_.emplace(lease.id, Session{lease, std::move(device), channelBinding});
    scheduleExpiry();
    return lease;
}

runtime::asio::awaitable<bool> HostAccessAuthority::validate(HostSessionLease lease, Bytes channelBinding) {
    return actor_.run([this, lease = std::move(lease),
                       channelBinding = std::move(channelBinding)]() -> runtime::asio::awaitable<bool> {
        co_return isValid(lease, channelBinding);
    });
}

// Looks the session up by id and judges it by the stored lease, not by the caller's deadline.
// Renewal keeps the ticket, so a copy of the lease from before a renewal still passes.
bool HostAccessAuthority::isValid(const HostSessionLease& lease, const Bytes& channelBinding) {
    HostAccessTime now;
    try {
        now = observeTime();
    } catch (const PairingFailure&) {
        return false;
    }
    if (!enabled_ || !group_ || !localHostID_) return false;
    auto found = sessions_.find(lease.id);
    if (found == sessions_.end()) return false;
    const Session& session = found->second;
    if (session.lease.ticket != lease.ticket || session.channelBinding != channelBinding) return false;
    if (now.instant >= session.lease.deadline || !group_->authorizes(session.device, *localHostID_)) return false;
    return session.lease.admission->isAdmitted();
}

runtime::asio::awaitable<HostSessionLease> HostAccessAuthority::renew(HostSessionLease lease, Bytes channelBinding) {
    return actor_.run([this, lease = std::move(lease),
                       channelBinding = std::move(channelBinding)]() -> runtime::asio::awaitable<HostSessionLease> {
        co_return renewValid(lease, channelBinding);
    });
}

HostSessionLease HostAccessAuthority::renewValid(const HostSessionLease& lease, const Bytes& channelBinding) {
    require(isValid(lease, channelBinding) && freshness_ && group_ && localHostID_ && sessions_.contains(lease.id),
            PairingError::unauthorized);
    const Session& session = sessions_.at(lease.id);
    // Copied out because the next observeTime may erase the entry and leave the session reference
    // dangling.
    auto admission = session.lease.admission;
    const UUID ticket = session.lease.ticket;
    const HostAccessTime now = observeTime();
    // The observation may have ended the freshness or the session itself.
    auto found = sessions_.find(lease.id);
    if (!freshness_ || found == sessions_.end() || !admission->reanchor(now, *freshness_)) {
        dropSession(lease.id);
        fail(PairingError::expired);
    }
    // The lease moves to the current freshness and revision. If it ended at 400 s and a refresh
    // requested at 340 s was granted 300 s, it now ends at 640 s.
    HostSessionLease renewed{lease.id,         lease.deviceID, *localHostID_, HostAccessRealm::user,
                             group_->revision, *freshness_,    ticket,        std::move(admission)};
    // The expiry sweep and the timer read the stored deadline, so without this the session would
    // still end at the old one.
    found->second.lease = renewed;
    scheduleExpiry();
    return renewed;
}

runtime::asio::awaitable<void> HostAccessAuthority::closeSession(UUID sessionID) {
    return actor_.run([this, sessionID]() -> runtime::asio::awaitable<void> {
        dropSession(sessionID);
        scheduleExpiry();
        co_return;
    });
}

}  // namespace vantely
