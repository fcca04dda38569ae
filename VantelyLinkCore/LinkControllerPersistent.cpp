#include <exception>
#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "VantelyLinkCore/LinkController.hpp"

namespace vantely {

runtime::asio::awaitable<void> LinkController::enablePersistent(PersistentAccessMode mode) {
    // The caller's own token: its cancellation handlers run at once on the
    // cancelling thread, not a hop later on the actor.
    const auto caller = co_await runtime::currentCancellation();
    auto enabling =
        actor_.run([this, mode, caller] { return runtime::pastCancellation(enablePersistentOnActor(mode, caller)); });
    co_await std::move(enabling);
}

runtime::asio::awaitable<void> LinkController::disablePersistent() {
    return actor_.run([this] { return runtime::pastCancellation(disablePersistentOnActor()); });
}

std::optional<LinkProblem> LinkController::persistentRefusal(PersistentAccessMode mode) const {
    const auto& capabilities = runtime_.capabilities();
    switch (mode) {
    case PersistentAccessMode::afterLogin:
        if (!capabilities.persistentAfterLogin) return LinkProblem::remoteAccessUnavailable;
        return std::nullopt;
    case PersistentAccessMode::loginWindow:
        if (!state_.flags().machinePersistentAccess || !capabilities.persistentAtLoginWindow)
            return LinkProblem::machineAccessUnavailable;
        return std::nullopt;
    }
    return LinkProblem::operationFailed;
}

runtime::asio::awaitable<void> LinkController::enablePersistentOnActor(PersistentAccessMode mode,
                                                                       runtime::CancellationToken token) {
    const auto& access = state_.persistentAccess.value;
    if (std::holds_alternative<PersistentAccessState::Enabling>(access) ||
        std::holds_alternative<PersistentAccessState::Enabled>(access))
        co_return;
    if (!state_.identity) {
        state_.problem = LinkProblem::identityUnavailable;
        publish();
        co_return;
    }
    if (const auto refusal = persistentRefusal(mode)) {
        state_.problem = *refusal;
        publish();
        co_return;
    }
    const std::uint64_t generation = ++persistentGeneration_;
    const PersistentAccessRequest request{UUID::random(), mode, *state_.identity};
    const UUID id = request.id;
    persistentRequestID_ = id;
    state_.persistentAccess.value = PersistentAccessState::Enabling{mode};
    state_.problem.reset();
    publish();

    bool enabled = false;
    {
        // A cancelled enable admits nobody from that moment; the attempt
        // itself is disabled on the actor if it is still the one in force.
        auto registration = token.onCancel([close = runtime_.closePersistentAdmission, weak = weak_from_this(),
                                            executor = actor_.executor(), id, generation] {
            close(id);
            runtime::spawn(executor, [weak, generation]() -> runtime::asio::awaitable<void> {
                const auto controller = weak.lock();
                if (!controller || controller->persistentGeneration_ != generation) co_return;
                auto disabling = runtime::pastCancellation(controller->disablePersistentOnActor());
                co_await std::move(disabling);
            });
        });
        try {
            auto enabling = runtime_.enablePersistent(request);
            co_await std::move(enabling);
            enabled = true;
        } catch (...) {
            // Whatever the runtime's reason, the user sees a failed attempt.
        }
    }

    if (enabled) {
        if (generation == persistentGeneration_ && !token.isCancelled()) {
            state_.persistentAccess.value = PersistentAccessState::Enabled{mode};
            publish();
            co_return;
        }
        // Too late to be shown: the runtime holds it, so release it.
        runtime_.closePersistentAdmission(id);
        auto releasing = releasePersistent(id);
        co_await std::move(releasing);
        co_return;
    }
    if (generation != persistentGeneration_) co_return;
    runtime_.closePersistentAdmission(id);
    state_.persistentAccess.value = PersistentAccessState::Failed{LinkProblem::operationFailed};
    publish();
    auto releasing = releasePersistent(id);
    co_await std::move(releasing);
}

runtime::asio::awaitable<void> LinkController::disablePersistentOnActor() {
    // A failed attempt keeps its id, so this still releases it.
    const auto current = std::exchange(persistentRequestID_, std::nullopt);
    if (!current) co_return;
    const UUID id = *current;
    ++persistentGeneration_;
    runtime_.closePersistentAdmission(id);
    state_.persistentAccess.value = PersistentAccessState::Disabled{};
    recordCleanup(LinkCleanupState::pending, id);
    publish();
    auto releasing = releasePersistent(id);
    co_await std::move(releasing);
}

runtime::asio::awaitable<void> LinkController::releasePersistent(UUID requestID) {
    // The release runs to its end even when the caller is cancelled meanwhile.
    auto disabling = runtime::runPastCancellation(actor_.executor(), runtime_.disablePersistent(requestID));
    const LinkCleanupState cleanup = co_await std::move(disabling);
    recordCleanup(cleanup, requestID);
    publish();
}

}  // namespace vantely
