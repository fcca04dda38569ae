#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Core/URL.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkCore/LinkAccessRuntimeClient.hpp"
#include "VantelyLinkCore/LinkCleanupState.hpp"
#include "VantelyLinkCore/LinkClock.hpp"
#include "VantelyLinkCore/LinkFeatureFlags.hpp"
#include "VantelyLinkCore/LinkIdentityClient.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkCore/LinkRuntimeEvent.hpp"
#include "VantelyLinkCore/LinkSnapshot.hpp"
#include "VantelyLinkCore/LinkSnapshotStream.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"
#include "VantelyLinkCore/PersistentAccessMode.hpp"
#include "VantelyLinkCore/PreparedTemporaryShare.hpp"
#include "VantelyLinkCore/TemporaryShareSummary.hpp"

namespace vantely {

/// The one owner of the application's link state: this device's identity,
/// the readiness of the system's screen sharing, the temporary guest share,
/// persistent access, the release state of past requests and the problem to
/// show. Every change is published as a whole LinkSnapshot to every
/// subscriber.
///
/// An actor, owned through a shared_ptr. Operations never throw: refusals
/// and failures appear in the next snapshot. Each kind of work (temporary
/// share, persistent access) has a wrapping generation; every continuation
/// and timer captures its generation, and a late answer of a superseded
/// attempt is released at the runtime but never shown. Timers, cancellation
/// follow-ups and subscriber removals hold the controller weakly and do
/// nothing once it is gone. Destruction cancels the expiry timer and nothing
/// else: shares and persistent access are ended through their stops or
/// shutdown() first.
///
/// Files by concern: LinkController.cpp (state, identity, subscribers),
/// LinkControllerTemporary.cpp (temporary sharing, events, expiry),
/// LinkControllerPersistent.cpp (persistent access).
class LinkController : public std::enable_shared_from_this<LinkController> {
public:
    /// Starts no task; nothing is published until something changes.
    static std::shared_ptr<LinkController> make(const runtime::asio::any_io_executor& executor,
                                                LinkIdentityClient identityClient, LinkAccessRuntimeClient runtime,
                                                LinkFeatureFlags flags, LinkClock clock);

    LinkController(const LinkController&) = delete;
    LinkController& operator=(const LinkController&) = delete;
    /// Cancels the pending expiry timer; never blocks.
    ~LinkController();

    // State, identity and subscribers.
    runtime::asio::awaitable<LinkSnapshot> snapshot();
    /// A newest-only stream whose first element is the current snapshot.
    /// Dropping it removes the subscriber.
    runtime::asio::awaitable<LinkSnapshotStream> snapshots();
    /// How many subscriber streams are still registered.
    runtime::asio::awaitable<std::size_t> subscriberCount();
    /// Loads or creates this device's identity, unless one is known or being set up.
    runtime::asio::awaitable<void> setUpIdentity();
    /// Loads this device's identity if one is stored; creates none.
    runtime::asio::awaitable<void> loadIdentity();
    runtime::asio::awaitable<void> updateNativeService(NativeScreenSharingStatus status);
    runtime::asio::awaitable<void> clearProblem();
    runtime::asio::awaitable<void> reportPersistentFailure();

    // Temporary sharing.
    /// Applies the runtime's events one at a time until the stream ends or
    /// the calling task is cancelled.
    runtime::asio::awaitable<void> runEvents();
    runtime::asio::awaitable<void> handle(LinkRuntimeEvent event);
    /// Starts a share when none exists.
    runtime::asio::awaitable<void> startTemporary();
    /// Stops the current share, whatever its state, if there is one.
    runtime::asio::awaitable<void> stopTemporary();
    /// The share link of that request while its invitation is out and valid.
    runtime::asio::awaitable<std::optional<URL>> invitationURL(UUID requestID);
    /// Stops the temporary share; persistent access stays as it is.
    runtime::asio::awaitable<void> shutdown();

    // Persistent access.
    /// Enables persistent access in `mode` unless it is enabling or enabled.
    runtime::asio::awaitable<void> enablePersistent(PersistentAccessMode mode);
    /// Disables the persistent access attempt in force, if any.
    runtime::asio::awaitable<void> disablePersistent();

private:
    LinkController(const runtime::asio::any_io_executor& executor, LinkIdentityClient identityClient,
                   LinkAccessRuntimeClient runtime, LinkFeatureFlags flags, LinkClock clock);

    // State, identity and subscribers (on the actor).
    runtime::asio::awaitable<void> setUpIdentityOnActor(bool creating);
    void publish();
    /// Tracks the release of a request; the caller publishes.
    void recordCleanup(LinkCleanupState cleanup, UUID requestID);
    void removeSubscriber(UUID key);

    // Temporary sharing (on the actor).
    /// `token` is the caller's: its cancellation closes admission at once.
    runtime::asio::awaitable<void> startTemporaryOnActor(runtime::CancellationToken token);
    runtime::asio::awaitable<void> stopTemporaryOnActor();
    runtime::asio::awaitable<void> handleOnActor(LinkRuntimeEvent event);
    /// Whether the runtime's answer may be shown as the invitation of `requestID`.
    static bool isAcceptable(const PreparedTemporaryShare& share, UUID requestID);
    void acceptPreparedShare(PreparedTemporaryShare share, std::uint64_t generation);
    void admitSession(const TemporaryShareSummary& summary, UUID sessionID, runtime::Clock::duration remainingLifetime);
    bool invitationIsValid() const;
    /// Ends an attempt that produced no valid invitation.
    runtime::asio::awaitable<void> fail(UUID requestID, std::optional<LinkProblem> problem);
    /// Asks the runtime to release the request, whatever becomes of the caller, and tracks the answer.
    runtime::asio::awaitable<void> releaseTemporary(UUID requestID);
    runtime::asio::awaitable<void> stopTemporaryIfCurrent(UUID requestID, std::uint64_t generation);
    void scheduleExpiry(UUID requestID, std::uint64_t generation, runtime::Clock::duration after);
    static runtime::asio::awaitable<void> expireWhenDue(std::weak_ptr<LinkController> weak, LinkClock clock,
                                                        UUID requestID, std::uint64_t generation,
                                                        runtime::Clock::duration after);

    // Persistent access (on the actor).
    runtime::asio::awaitable<void> enablePersistentOnActor(PersistentAccessMode mode, runtime::CancellationToken token);
    runtime::asio::awaitable<void> disablePersistentOnActor();
    /// Whether `mode` may be enabled; otherwise the problem to show.
    std::optional<LinkProblem> persistentRefusal(PersistentAccessMode mode) const;
    runtime::asio::awaitable<void> releasePersistent(UUID requestID);

    runtime::Actor actor_;
    const LinkIdentityClient identityClient_;
    const LinkAccessRuntimeClient runtime_;
    const LinkClock clock_;
    LinkSnapshot state_;
    std::map<UUID, LinkSnapshotStream::Continuation> subscribers_;
    std::uint64_t shareGeneration_ = 0;
    std::uint64_t persistentGeneration_ = 0;
    std::optional<UUID> persistentRequestID_;
    std::optional<PreparedTemporaryShare> prepared_;
    std::optional<runtime::ContinuousInstant> invitationDeadline_;
    runtime::Task<void> expirationTask_;
    std::map<UUID, LinkCleanupState> cleanupByRequest_;
};

}  // namespace vantely
