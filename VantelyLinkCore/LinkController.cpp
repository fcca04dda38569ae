/*
 * Holds the single `state_` snapshot and changes it on the actor, so its readers and writers share
 * one strand. Operations that change it call `publish`, which offers the whole snapshot to each
 * registered continuation. Setting up and loading the identity share one coroutine, and
 * `isSettingUp` keeps a second run out while the first awaits the store. Release answers are kept
 * per request and folded into the one cleanup state that the snapshot shows.
 */
#include "VantelyLinkCore/LinkController.hpp"

#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"

namespace vantely {

std::shared_ptr<LinkController> LinkController::make(const runtime::asio::any_io_executor& executor,
                                                     LinkIdentityClient identityClient, LinkAccessRuntimeClient runtime,
                                                     LinkFeatureFlags flags, LinkClock clock) {
    // The constructor is private, out of reach of `std::make_shared`. The shared pointer is
    // required because subscriptions and timers call `weak_from_this`.
    return std::shared_ptr<LinkController>(
        new LinkController(executor, std::move(identityClient), std::move(runtime), flags, std::move(clock)));
}

// `state_` reads the capabilities from the member `runtime_`, as the parameter has been moved from
// by then. This relies on `runtime_` being declared before `state_` in the class.
LinkController::LinkController(const runtime::asio::any_io_executor& executor, LinkIdentityClient identityClient,
                               LinkAccessRuntimeClient runtime, LinkFeatureFlags flags, LinkClock clock)
    : actor_(executor),
      identityClient_(std::move(identityClient)),
      runtime_(std::move(runtime)),
      clock_(std::move(clock)),
      state_(runtime_.capabilities(), flags) {}

// The waiting timer holds only a weak pointer, so cancelling it merely ends a wait that would find
// no controller.
LinkController::~LinkController() { expirationTask_.cancel(); }

runtime::asio::awaitable<LinkSnapshot> LinkController::snapshot() {
    return actor_.run([this]() -> runtime::asio::awaitable<LinkSnapshot> { co_return state_; });
}

runtime::asio::awaitable<LinkSnapshotStream> LinkController::snapshots() {
    return actor_.run([this]() -> runtime::asio::awaitable<LinkSnapshotStream> {
        const UUID key = UUID::random();
        // A slow consumer skips intermediate snapshots and gets the latest, which is enough
        // because each one is complete.
        LinkSnapshotStream::Continuation continuation(runtime::BufferingPolicy::bufferingNewest(1));
        subscribers_.emplace(key, continuation);
        // Registering and yielding happen without an await between them, so no change can slip in
        // between the first element and later ones.
        continuation.yield(state_);
        // The consumer may drop its stream on any thread, also after the
        // controller is gone: the removal comes back to the actor weakly.
        auto onTermination = [weak = weak_from_this(), executor = actor_.executor(), key] {
            // The task runs on the actor's strand, so it may touch the map directly.
            runtime::spawn(executor, [weak, key]() -> runtime::asio::awaitable<void> {
                if (const auto controller = weak.lock()) controller->removeSubscriber(key);
                co_return;
            });
        };
        co_return LinkSnapshotStream(std::move(continuation), std::move(onTermination));
    });
}

runtime::asio::awaitable<std::size_t> LinkController::subscriberCount() {
    return actor_.run([this]() -> runtime::asio::awaitable<std::size_t> { co_return subscribers_.size(); });
}

runtime::asio::awaitable<void> LinkController::setUpIdentity() {
    return actor_.run([this] { return runtime::pastCancellation(setUpIdentityOnActor(true)); });
}

runtime::asio::awaitable<void> LinkController::loadIdentity() {
    return actor_.run([this] { return runtime::pastCancellation(setUpIdentityOnActor(false)); });
}

runtime::asio::awaitable<void> LinkController::setUpIdentityOnActor(bool creating) {
    if (state_.identity || state_.isSettingUp) co_return;
    // Set before the first await: a second call arriving while the store works sees the flag and
    // returns.
    state_.isSettingUp = true;
    // Only a set-up starts afresh; a load keeps the problem shown so far.
    if (creating) state_.problem.reset();
    publish();
    try {
        if (creating) {
            auto loading = identityClient_.loadOrCreate();
            LinkDeviceIdentity identity = co_await std::move(loading);
            state_.identity = std::move(identity);
        } else {
            auto loading = identityClient_.loadExisting();
            // An empty answer is no failure: no problem is set, the identity stays unknown, and a
            // later `setUpIdentity` may still create one.
            std::optional<LinkDeviceIdentity> identity = co_await std::move(loading);
            state_.identity = std::move(identity);
        }
    } catch (...) {
        // The store's error stays in the store: the user sees only that there is no identity.
        state_.problem = LinkProblem::identityUnavailable;
    }
    // Reached after success and failure alike; left set, the flag would turn away later attempts.
    state_.isSettingUp = false;
    publish();
}

runtime::asio::awaitable<void> LinkController::updateNativeService(NativeScreenSharingStatus status) {
    return actor_.run([this, status]() -> runtime::asio::awaitable<void> {
        state_.nativeService = status;
        publish();
        co_return;
    });
}

runtime::asio::awaitable<void> LinkController::clearProblem() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        state_.problem.reset();
        publish();
        co_return;
    });
}

runtime::asio::awaitable<void> LinkController::reportPersistentFailure() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        state_.problem = LinkProblem::operationFailed;
        // Only the shown state changes. `persistentRequestID_` is kept, so a later
        // `disablePersistent` still releases the attempt.
        state_.persistentAccess.value = PersistentAccessState::Failed{LinkProblem::operationFailed};
        publish();
        co_return;
    });
}

void LinkController::publish() {
    for (const auto& [key, continuation] : subscribers_) continuation.yield(state_);
}

// The map holds only unfinished releases, and the summary is the worst of them. With A pending and
// B uncertain it is uncertain; once B completes its entry goes and the summary is pending; once A
// completes too the map is empty and the summary is complete.
void LinkController::recordCleanup(LinkCleanupState cleanup, UUID requestID) {
    if (cleanup == LinkCleanupState::complete) {
        cleanupByRequest_.erase(requestID);
    } else {
        // An unconfirmed release is never downgraded to merely pending.
        auto [entry, inserted] = cleanupByRequest_.try_emplace(requestID, cleanup);
        if (!inserted && entry->second != LinkCleanupState::uncertain) entry->second = cleanup;
    }
    LinkCleanupState summary = LinkCleanupState::complete;
    for (const auto& [id, entry] : cleanupByRequest_) {
        if (entry == LinkCleanupState::uncertain) {
            summary = LinkCleanupState::uncertain;
            // Nothing outranks uncertain, so the search can end here, while a pending entry must
            // let the loop go on looking.
            break;
        }
        summary = LinkCleanupState::pending;
    }
    state_.cleanup = summary;
}

void LinkController::removeSubscriber(UUID key) { subscribers_.erase(key); }

}  // namespace vantely
