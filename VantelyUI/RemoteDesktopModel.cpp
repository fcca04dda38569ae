/*
 * Passes user actions to a remote desktop experience and publishes the resulting snapshot and
 * errors. Each numbered action starts with beginAction, which clears the old errors, and publishes
 * its outcome only while isCurrent still accepts its number, so a late result cannot overwrite
 * that of a newer action. The asynchronous work runs on the main actor. Alongside the actions,
 * observe copies the experience's snapshot stream into the same snapshot.
 */
#include "VantelyUI/RemoteDesktopModel.hpp"

#include <utility>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyClient/RemoteChallengeResponse.hpp"
#include "VantelyClient/RemoteControlAvailability.hpp"

namespace vantely {

namespace asio = runtime::asio;

// The experience must not be null, and it is read before being moved from: members initialise in
// declaration order, so snapshot_ has to be declared ahead of experience_.
RemoteDesktopModel::RemoteDesktopModel(std::shared_ptr<RemoteDesktopExperience> experience)
    : snapshot_(experience->snapshot()), experience_(std::move(experience)) {}

std::shared_ptr<RemoteDesktopSurface> RemoteDesktopModel::surface() const { return experience_->surface(); }

// Gives null while control is not available, so callers must check the result before sending
// input.
std::shared_ptr<RemoteInputSink> RemoteDesktopModel::inputSink() const {
    if (snapshot().control != RemoteControlAvailability::available) return nullptr;
    return experience_->inputSink();
}

asio::awaitable<void> RemoteDesktopModel::observe() {
    const auto caller = co_await runtime::currentCancellation();
    if (caller.isCancelled()) co_return;
    // The caller's token is the one cancellation sets at once; it reaches the
    // hop only later, so a snapshot handed over meanwhile is checked against it.
    auto following = runtime::MainActor::run([this, caller]() -> asio::awaitable<void> {
        auto stream = experience_->snapshots();
        for (;;) {
            // An empty result marks the end of the stream and ends the observation.
            auto next = co_await stream.next();
            if (!next || caller.isCancelled()) co_return;
            // Takes no action number, so streamed snapshots are published even while an action is
            // in flight.
            snapshot_.set(*std::move(next));
        }
    });
    co_await std::move(following);
}

// Runs synchronously on the caller's thread, without the hop to the main actor that the other
// actions make.
void RemoteDesktopModel::connect(const RemoteConnectionRequest& request) {
    const auto action = beginAction();
    std::optional<RemoteClientError> error;
    try {
        (void)experience_->connect(request);
    } catch (const Failure<RemoteClientError>& failure) {
        error = failure.code();
    }
    finishAction(action, error);
}

asio::awaitable<void> RemoteDesktopModel::answerChallenge(RemoteChallengeID challenge, RemoteCredentials credentials) {
    return respond(challenge, RemoteChallengeResponse::credentials(std::move(credentials)));
}

asio::awaitable<void> RemoteDesktopModel::answerChallenge(RemoteChallengeID challenge, std::uint32_t sessionID) {
    return respond(challenge, RemoteChallengeResponse::sessionChoice(sessionID));
}

asio::awaitable<void> RemoteDesktopModel::cancelChallenge(RemoteChallengeID challenge) {
    return respond(challenge, RemoteChallengeResponse::cancel());
}

asio::awaitable<void> RemoteDesktopModel::selectDisplay(RemoteDisplaySelection selection, RemoteInputContext context) {
    // The values are captured by copy because the operation runs later, inside the main-actor
    // coroutine, when this call's parameters may be gone.
    return displayAction([this, selection, context] { return experience_->selectDisplay(selection, context); });
}

asio::awaitable<void> RemoteDesktopModel::resizeDisplays(RemotePixelSize size, RemoteDisplayScale scale,
                                                         RemoteInputContext context) {
    return displayAction([this, size, scale, context] { return experience_->resizeDisplay(size, scale, context); });
}

asio::awaitable<void> RemoteDesktopModel::disconnect() {
    return runtime::MainActor::run([this]() -> asio::awaitable<void> {
        const auto action = beginAction();
        auto disconnecting = experience_->disconnect();
        co_await std::move(disconnecting);
        finishAction(action, std::nullopt);
    });
}

asio::awaitable<void> RemoteDesktopModel::setApplicationActivity(RemoteApplicationActivity activity) {
    return runtime::MainActor::run([this, activity]() -> asio::awaitable<void> {
        // Going to the background ends the session, so it overtakes whatever
        // is in flight; the other activities leave the actions alone.
        std::optional<std::uint64_t> action;
        if (activity == RemoteApplicationActivity::background) action = beginAction();
        auto reporting = experience_->setApplicationActivity(activity);
        co_await std::move(reporting);
        // An activity without a number cannot be overtaken, so the snapshot is refreshed in any
        // case and the errors on show stay as they are.
        if (action)
            finishAction(*action, std::nullopt);
        else
            refreshSnapshot();
    });
}

// Clears both errors at the start, so a retry does not show the last failure while it runs. The
// returned number must be kept for the check at the end.
std::uint64_t RemoteDesktopModel::beginAction() {
    ++actionSequence_;  // unsigned: wraps around
    actionError_.set(std::nullopt);
    displayActionError_.set(std::nullopt);
    return actionSequence_;
}

void RemoteDesktopModel::refreshSnapshot() { snapshot_.set(experience_->snapshot()); }

// If action 4 is still waiting when action 5 begins, the end of 4 is ignored here, along with its
// error.
void RemoteDesktopModel::finishAction(std::uint64_t action, std::optional<RemoteClientError> error) {
    if (!isCurrent(action)) return;
    // The snapshot goes first, so whoever reacts to the error already finds the state that belongs
    // to it.
    refreshSnapshot();
    actionError_.set(error);
}

// Common path of the credential, session and cancel answers. A RemoteClientError failure ends up
// in actionError_ instead of reaching the caller.
asio::awaitable<void> RemoteDesktopModel::respond(RemoteChallengeID challenge, RemoteChallengeResponse response) {
    return runtime::MainActor::run([this, challenge, response = std::move(response)]() -> asio::awaitable<void> {
        const auto action = beginAction();
        std::optional<RemoteClientError> error;
        try {
            auto responding = experience_->respond(challenge, response);
            co_await std::move(responding);
        } catch (const Failure<RemoteClientError>& failure) {
            error = failure.code();
        }
        finishAction(action, error);
    });
}

// Common path of the two display actions. It takes a callable, not a started operation, so that
// beginAction runs before the experience is asked for anything. Failures go to
// displayActionError_, while actionError_ stays cleared.
template <class DisplayOperation>
asio::awaitable<void> RemoteDesktopModel::displayAction(DisplayOperation operation) {
    return runtime::MainActor::run([this, operation = std::move(operation)]() -> asio::awaitable<void> {
        const auto action = beginAction();
        std::optional<RemoteDisplayActionError> error;
        try {
            // Called inside the try block, so a failure thrown by the call itself is caught as
            // well as one thrown while waiting.
            auto acting = operation();
            co_await std::move(acting);
        } catch (const Failure<RemoteDisplayActionError>& failure) {
            error = failure.code();
        }
        if (error && isCurrent(action)) displayActionError_.set(error);
        // Checks the number again, so a newer action begun while the error was being published
        // would stop this refresh.
        if (isCurrent(action)) refreshSnapshot();
    });
}

}  // namespace vantely
