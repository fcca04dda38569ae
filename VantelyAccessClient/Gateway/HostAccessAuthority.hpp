#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/HostSessionLease.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessProtocol/HostAccessChecks.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// Decides who may open a remote session on this host. It holds the owner's
/// group policy (stored, verified), keeps it fresh through the pairing
/// service, issues one-time challenges bound to the policy, this host and the
/// peer's TLS channel, turns verified proofs into session leases and keeps
/// those sessions within the policy's freshness.
///
/// It fails closed: a failed refresh, a clock fault (a wall clock that is not
/// finite, negative or past 2^63 seconds), a jump of more than 5 s between the
/// wall and continuous clocks, a changed group or a failed save drops every
/// pending challenge and closes every session. At most 64 challenges are
/// pending and 8 sessions admitted. Errors are PairingFailure unless said
/// otherwise; work abandoned because the state changed under it, or because
/// its task was cancelled, ends with runtime::TaskCancelled.
///
/// An actor: every operation runs on its own strand. A single expiry timer
/// wakes at the earliest deadline (challenge, lease or freshness) and holds
/// the authority only weakly. Releasing the authority closes every session's
/// admission; nothing is saved.
class HostAccessAuthority : public std::enable_shared_from_this<HostAccessAuthority> {
public:
    struct Dependencies {
        PairingSigner signer;
        PairingPersistence storage;
        PairingTransport transport;
        HostAccessClock clock;
        std::function<UUID()> uuid;
        /// Challenges and nonces; must return exactly 32 bytes.
        std::function<Bytes()> randomBytes;
    };

    /// A disabled authority without policy, freshness, challenge or session.
    static std::shared_ptr<HostAccessAuthority> create(runtime::asio::any_io_executor executor,
                                                       Dependencies dependencies);
    ~HostAccessAuthority();
    HostAccessAuthority(const HostAccessAuthority&) = delete;
    HostAccessAuthority& operator=(const HostAccessAuthority&) = delete;

    /// Loads the stored owner bundle, requires this device as a Mac member
    /// with the same key, puts the bundle in force and enables the authority
    /// (without freshness: nobody is admitted before a refresh). A bundle of
    /// another group closes every session first. Storage and signer errors
    /// pass unchanged; `unauthorized` without a bundle or membership.
    runtime::asio::awaitable<void> loadGroup();
    /// Disables the authority, drops every challenge and closes every session.
    runtime::asio::awaitable<void> disable();
    /// Puts a newer bundle in force: it must extend the held one (`conflict`)
    /// and verify. A changed group drops freshness and every challenge, and
    /// closes the sessions of devices it revoked or no longer authorizes.
    runtime::asio::awaitable<void> apply(GroupBundle bundle);
    /// apply(), then saves the bundle as the owner's; a failed save disables
    /// the authority and passes its error on.
    runtime::asio::awaitable<void> storePolicy(GroupBundle bundle);
    /// Confirms the policy with the pairing service and returns the new
    /// freshness deadline: the request's time plus the granted lifetime (1 to
    /// 300 s). `unavailable` when disabled, without a group or while another
    /// refresh runs; every later failure closes every session.
    runtime::asio::awaitable<runtime::ContinuousInstant> refreshPolicy();

    /// A signed challenge for `deviceID` on the channel with `channelBinding`,
    /// with the policy in force. `unauthorized` (not fresh, realm, binding,
    /// membership), `capacity` (64 pending or 8 sessions), `invalidProof`
    /// (nonce), `expired` (the state changed while signing), or the signer's
    /// and the clock's errors.
    runtime::asio::awaitable<HostAccessOffer> issueChallenge(UUID deviceID, HostAccessRealm realm,
                                                             Bytes channelBinding);
    /// Forgets a pending challenge, when there is one.
    runtime::asio::awaitable<void> discardChallenge(UUID challengeID);
    /// Spends the proof's challenge and admits its device: the new lease ends
    /// at the freshness deadline, and its admission runs `closeAdmission` once
    /// when it closes. `unauthorized`, `invalidSignature`, or `expired` on a
    /// clock fault.
    runtime::asio::awaitable<HostSessionLease> verifyProof(SignedPairing<HostAccessProof> proof, Bytes channelBinding,
                                                           std::function<void()> closeAdmission);
    /// Whether `lease` is the live lease of an admitted session on the channel
    /// with `channelBinding`; closes its admission when that no longer admits.
    runtime::asio::awaitable<bool> validate(HostSessionLease lease, Bytes channelBinding);
    /// Moves a valid session's lease and admission deadlines to the current
    /// freshness deadline; same id, ticket and admission. `unauthorized` for a
    /// lease that is not valid (the session stays for its owner to close);
    /// `expired` when it can no longer be renewed (the session is closed).
    runtime::asio::awaitable<HostSessionLease> renew(HostSessionLease lease, Bytes channelBinding);
    /// Removes the session, when there is one, and closes its admission.
    runtime::asio::awaitable<void> closeSession(UUID sessionID);

private:
    HostAccessAuthority(const runtime::asio::any_io_executor& executor, Dependencies dependencies);

    struct Pending {
        HostAccessChallenge challenge;
        runtime::ContinuousInstant deadline;
    };
    struct Session {
        HostSessionLease lease;
        /// The controller as the group lists it.
        PairingDevice device;
        Bytes channelBinding;
    };

    void disableNow();
    void applyBundle(const GroupBundle& bundle);
    HostSessionLease admit(const SignedPairing<HostAccessProof>& proof, const Bytes& channelBinding,
                           std::function<void()> closeAdmission);
    bool isValid(const HostSessionLease& lease, const Bytes& channelBinding);
    HostSessionLease renewValid(const HostSessionLease& lease, const Bytes& channelBinding);
    void dropSession(const UUID& sessionID);
    void closeSessionsWhere(const std::function<bool(const Session&)>& condition);
    /// Drops freshness and every pending challenge, closes every session
    /// and stops the expiry timer: the fail-closed end of every fault.
    void reset();
    /// reset(), and work in flight is abandoned.
    void invalidate();
    /// Reads the clock, refuses a faulty or jumping one (`expired`, after
    /// closing every session) and applies every expiry now due.
    HostAccessTime observeTime();
    void expireDue();
    void scheduleExpiry();
    void cancelExpiry();
    /// The state the admission rules check, when the authority is enabled with
    /// a group, a host identity and freshness.
    std::optional<HostAdmissionState> admissionState() const;
    /// Fails with TaskCancelled when `generation` moved on, the authority was
    /// disabled or the calling task was cancelled.
    runtime::asio::awaitable<void> ensureUnchanged(std::int64_t generation) const;
    static runtime::asio::awaitable<void> runExpiryTimer(std::weak_ptr<HostAccessAuthority> authority,
                                                         HostAccessClock clock, runtime::ContinuousInstant deadline,
                                                         std::int64_t timerGeneration);

    runtime::Actor actor_;
    const Dependencies dependencies_;

    std::optional<GroupBundle> policy_;
    std::optional<VerifiedDeviceGroup> group_;
    bool enabled_ = false;
    std::optional<UUID> localHostID_;
    /// The deadline up to which the service confirmed the policy.
    std::optional<runtime::ContinuousInstant> freshness_;
    std::map<UUID, Pending> pending_;
    std::map<UUID, Session> sessions_;
    std::optional<HostAccessTime> lastTime_;
    /// Moves on at every change that invalidates work in flight.
    std::int64_t generation_ = 0;
    bool refreshing_ = false;
    runtime::Task<void> expiryTask_;
    std::int64_t timerGeneration_ = 0;
};

}  // namespace vantely
