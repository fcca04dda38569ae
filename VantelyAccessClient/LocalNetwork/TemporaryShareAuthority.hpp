#pragma once

#include <map>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestLease.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryStreamRegistry.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/TemporarySharingLink.hpp"

namespace vantely {

/// The host's side of one temporary share: its signed invitation and link,
/// the guest challenges still pending (at most 8, each 30 s), the one guest
/// admitted, and the admission window (the gate) that bounds it all: open
/// for the invitation's 600 s, then, once the guest's session is connected,
/// for 7200 s from that moment. Closing the gate closes every guest stream
/// registered with the share (at most 8).
///
/// An actor; the invitation, gate and registry are read from any thread. An
/// expiry task, holding the authority weakly, ends the share at the gate's
/// deadline. Releasing the authority closes the gate. Errors are
/// PairingFailure unless said otherwise.
class TemporaryShareAuthority : public std::enable_shared_from_this<TemporaryShareAuthority> {
public:
    static constexpr std::int64_t shareLifetimeSeconds = TemporaryInvitation::maximumLifetimeSeconds;
    static constexpr std::int64_t challengeLifetimeSeconds = TemporaryGuestChallenge::maximumLifetimeSeconds;
    static constexpr std::int64_t connectedLifetimeSeconds = 7200;
    static constexpr std::size_t pendingChallengeLimit = 8;

    /// A new share signed by `signer` for the invitation `id`. `unavailable`
    /// for a wall clock unfit for signed times, `expired` when the new gate
    /// does not admit, TaskCancelled; the signer's and the link's errors pass on.
    static runtime::asio::awaitable<std::shared_ptr<TemporaryShareAuthority>> make(
        runtime::asio::any_io_executor executor, UUID id, PairingSigner signer, HostAccessClock clock);
    ~TemporaryShareAuthority();
    TemporaryShareAuthority(const TemporaryShareAuthority&) = delete;
    TemporaryShareAuthority& operator=(const TemporaryShareAuthority&) = delete;

    const SignedPairing<TemporaryInvitation>& invitation() const { return invitation_; }
    const std::shared_ptr<HostSessionAdmission>& gate() const { return gate_; }
    const std::shared_ptr<TemporaryStreamRegistry>& scopes() const { return scopes_; }
    /// The gate's current deadline.
    runtime::ContinuousInstant admissionDeadline() const { return gate_->deadline(); }

    /// Closes the gate (its close hook runs once in its life). Any thread.
    void closeAdmission();
    /// Closes the gate, forgets the link and every pending challenge, stops the expiry.
    runtime::asio::awaitable<void> end();
    /// The link while the share can still be offered; `expired` otherwise.
    runtime::asio::awaitable<TemporarySharingLink> activeLink();
    /// A signed challenge for the guest on this connection, left pending.
    /// `alreadyClaimed` (closed, expired, leased), the device's own check,
    /// `unauthorized` (invitation, host, 32-byte binding), `capacity` (8
    /// pending), GatewayError::closed (the share changed while signing), the
    /// signer's and the signature check's errors.
    runtime::asio::awaitable<TemporaryGuestOffer> offer(TemporaryGatewayPeerIdentity peer);
    /// Forgets a pending challenge, when there is one.
    runtime::asio::awaitable<void> discardChallenge(UUID challengeID);
    /// Whether the share's lease went to the proof of this challenge: a
    /// connection that failed after its claim went through still holds the
    /// share, which nobody else can claim.
    runtime::asio::awaitable<bool> isLeasedTo(UUID challengeID);
    /// Spends the proof's challenge and admits its guest. `alreadyClaimed`,
    /// `invalidProof` (not the pending challenge, or another device, channel,
    /// invitation or host), `expired` (issued in the future or 30 s ago),
    /// and the proof's signature and authenticator failures.
    runtime::asio::awaitable<TemporaryGuestLease> claim(SignedPairing<TemporaryGuestProof> proof,
                                                        TemporaryGatewayPeerIdentity peer);
    /// The admitted guest's session is established: the gate now lasts 7200 s
    /// from here. GatewayError::closed (no such lease, connected already, the
    /// gate does not admit); `expired` past the invitation (the gate closes).
    runtime::asio::awaitable<void> markConnected(UUID leaseID);

private:
    TemporaryShareAuthority(const runtime::asio::any_io_executor& executor, TemporarySharingLink link,
                            PairingSigner signer, HostAccessClock clock, HostAccessTime now);

    /// The gate admits, the invitation has not expired, no guest holds the
    /// share and the link is still there.
    bool isAvailable();
    void endNow();
    void forgetChallenge(const UUID& id);
    void scheduleExpiration();
    void expireIfDue(runtime::ContinuousInstant deadline);
    static runtime::asio::awaitable<void> runExpiration(std::weak_ptr<TemporaryShareAuthority> authority,
                                                        HostAccessClock clock, runtime::ContinuousInstant deadline);

    runtime::Actor actor_;
    const SignedPairing<TemporaryInvitation> invitation_;
    const PairingSigner signer_;
    const HostAccessClock clock_;
    std::optional<TemporarySharingLink> link_;
    std::map<UUID, TemporaryGuestChallenge> challenges_;
    std::optional<TemporaryGuestLease> lease_;
    bool connected_ = false;
    runtime::Task<void> expiration_;
    const std::shared_ptr<TemporaryStreamRegistry> scopes_;
    const std::shared_ptr<HostSessionAdmission> gate_;
};

}  // namespace vantely
