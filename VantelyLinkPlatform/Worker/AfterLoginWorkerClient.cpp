/*
 * Keeps the stored intent, the login item's registration and the running worker in step for the
 * application. Public operations run on the actor and hand over to private bodies. An enable or a
 * pause writes the intent first, then asks the worker to reconcile, and falls back on registering
 * the login item again or on removing it. The stored intent can change while a coroutine is
 * suspended, so it is read again before a step relies on it. `repairingRegistration_` is shared by
 * repair and forced pause and keeps them from changing the login item at the same time.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerClient.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlNumbers.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Phase = AfterLoginWorkerSnapshot::Phase;

/// The registration policy revision this application installs its login item with.
constexpr std::uint64_t clientRegistrationPolicyRevision = 1;

[[noreturn]] void clientFail(WorkerControlError error) { throw WorkerControlFailure(error); }

bool clientIsUnavailable(const WorkerControlFailure& failure) {
    return failure.code() == WorkerControlError::unavailable;
}

/// The pause as the client vouches for it when no worker runs to confirm it.
AfterLoginWorkerSnapshot clientPausedSnapshot(const AfterLoginIntent& intent) {
    AfterLoginWorkerSnapshot snapshot;
    snapshot.phase = Phase::paused;
    snapshot.desiredEnabled = false;
    snapshot.intentRevision = intent.revision;
    return snapshot;
}

// The states in which a pause can be vouched for without hearing from the worker. An item still
// awaiting approval counts; `unknown` does not, and makes a pause report `pausePending`.
bool clientIsUnregistered(BackgroundItemStatus status) {
    return status == BackgroundItemStatus::notRegistered || status == BackgroundItemStatus::requiresApproval ||
           status == BackgroundItemStatus::notFound;
}

/// Runs `body` inside a diagnostic span of `stage`: finished without an
/// error when it returns, with its error when it throws.
template <class T>
asio::awaitable<T> clientTraced(AccessDiagnosticEvent::Stage stage, runtime::Clock clock, asio::awaitable<T> body) {
    AccessDiagnosticSpan span(stage, std::move(clock));
    std::exception_ptr error;
    std::optional<T> result;
    try {
        // The body is a lazy coroutine: it starts at this await, after the span was opened. Its
        // error is held until the span is finished with it, then thrown on.
        result = co_await std::move(body);
    } catch (...) {
        error = std::current_exception();
    }
    span.finish(error);
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
}

asio::awaitable<void> clientContinuousWait(std::chrono::seconds duration) {
    auto clock = runtime::Clock::continuous();
    auto sleeping = clock.sleep(duration);
    co_await std::move(sleeping);
}

}  // namespace

// Decides whether the login item must be registered again. A missing or zero revision always asks
// for it. At revision 1 the builds decide: a worker of build 41 under installed build 42 needs
// repair, one of build 42 or 43 does not. A worker that names no build needs it unless the
// installed build is 0.
bool needsRegistrationRepair(const AfterLoginWorkerSnapshot& snapshot,
                             std::optional<std::uint64_t> installedBuildNumber) {
    const auto revision = snapshot.registrationPolicyRevision.value_or(0);
    if (revision == 0) return true;
    // A registration made under a later policy is left alone, so an older application does not
    // replace it.
    if (revision > clientRegistrationPolicyRevision) return false;
    // With the installed build unknown there is nothing to compare, and the registration is kept.
    if (!installedBuildNumber) return false;
    if (!snapshot.executableBuildNumber) return *installedBuildNumber != 0;
    return *snapshot.executableBuildNumber < *installedBuildNumber;
}

// A later revision is accepted as well as the same one. For an intent at revision 7, a worker
// enabled at 6 has not caught up, while one enabled at 8 has.
bool reflectsEnabledIntent(const AfterLoginWorkerSnapshot& snapshot, const AfterLoginIntent& intent) {
    return snapshot.desiredEnabled && snapshot.intentRevision >= intent.revision;
}

AfterLoginWorkerClientOptions AfterLoginWorkerClientOptions::live() {
    runtime::Clock clock = runtime::Clock::continuous();
    // With neither exchange replaced, commands travel through WorkerXPCCall. The calls and the
    // diagnostic spans are given the same clock.
    return {
        .background = BackgroundItemRegistration::live(),
        .wireExchange = std::nullopt,
        .exchange = std::nullopt,
        .installedBuildNumber = currentExecutableBuildNumber(),
        .registrationWait = clientContinuousWait,
        .clock = clock,
        .call = WorkerXPCCall::Settings::live(clock),
    };
}

AfterLoginWorkerClient::AfterLoginWorkerClient(asio::any_io_executor executor, AfterLoginIntentStore store,
                                               bool qualified, AfterLoginWorkerClientOptions options)
    : actor_(executor), store_(std::move(store)), qualified_(qualified), options_(std::move(options)) {}

// MARK: Operations on the actor

asio::awaitable<void> AfterLoginWorkerClient::reconcileInstallation() {
    // The lambda holds a plain `this`, here and in the operations below, so the client must
    // outlive whatever it has started.
    return actor_.run([this] { return reconcileHere(); });
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::tracedEnable() {
    return actor_.run(
        [this] { return clientTraced(AccessDiagnosticEvent::Stage::workerEnable, options_.clock, enableHere()); });
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::enable() {
    return actor_.run([this] { return enableHere(); });
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::tracedPause() {
    return actor_.run(
        [this] { return clientTraced(AccessDiagnosticEvent::Stage::workerPause, options_.clock, pauseHere()); });
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::pause() {
    return actor_.run([this] { return pauseHere(); });
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::status() {
    return actor_.run([this] { return send(WorkerCommand{WorkerCommand::Status{}}); });
}

asio::awaitable<AfterLoginServiceState> AfterLoginWorkerClient::inspect() {
    return actor_.run([this] { return inspectHere(); });
}

asio::awaitable<void> AfterLoginWorkerClient::notifyPolicyChanged(GroupBundle bundle) {
    return actor_.run([this, bundle = std::move(bundle)]() -> asio::awaitable<void> {
        // With no enabled login item the notice is dropped silently. Otherwise the worker's
        // snapshot is ignored, but a failure to deliver reaches the caller.
        if (options_.background.status() != BackgroundItemStatus::enabled) co_return;
        auto sending = send(WorkerCommand{WorkerCommand::PolicyChanged{bundle}});
        co_await std::move(sending);
    });
}

asio::awaitable<WorkerReply> AfterLoginWorkerClient::exchange(WorkerCommand command) {
    // Returns the decoded reply as it came: a Failure is a value here, whereas send() throws it.
    return actor_.run([this, command = std::move(command)] { return exchangeHere(command); });
}

// MARK: Checks

AfterLoginIntent AfterLoginWorkerClient::loadIntent() const {
    try {
        // A busy lock, a corrupt document and a missing data folder all become `storageFailure`,
        // so the callers have only control errors to handle.
        return store_.load();
    } catch (...) {
        clientFail(WorkerControlError::storageFailure);
    }
}

AfterLoginIntent AfterLoginWorkerClient::storeEnabled(bool enabled) const {
    try {
        // The returned intent carries the revision just written; later steps measure the store and
        // the worker against it.
        return store_.setEnabled(enabled);
    } catch (...) {
        clientFail(WorkerControlError::storageFailure);
    }
}

// Compares the whole intent, not just its switch. If an enable wrote revision 5 and another
// process has since paused with revision 6, the operation for 5 ends here instead of overriding
// the newer choice.
void AfterLoginWorkerClient::requireIntent(const AfterLoginIntent& intent, bool enabled) const {
    AfterLoginIntent stored = loadIntent();
    if (stored != intent || stored.enabled != enabled) clientFail(WorkerControlError::unavailable);
}

// The condition for going on with an enable: not cancelled, the same intent still stored, and the
// login item still enabled. It holds only until the next suspension, so callers repeat it after an
// await.
asio::awaitable<void> AfterLoginWorkerClient::requireCurrent(const AfterLoginIntent& intent) const {
    co_await runtime::throwIfCancelled();
    requireIntent(intent, true);
    if (options_.background.status() != BackgroundItemStatus::enabled) clientFail(WorkerControlError::approvalRequired);
}

void AfterLoginWorkerClient::registerOrThrow() const {
    try {
        options_.background.registerItem();
    } catch (...) {
        // What registration threw is not looked at; the item's status afterwards tells whether the
        // user's approval is all that is lacking.
        clientFail(options_.background.status() == BackgroundItemStatus::requiresApproval
                       ? WorkerControlError::approvalRequired
                       : WorkerControlError::unavailable);
    }
}

std::optional<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::acceptedForEnabled(
    const AfterLoginWorkerSnapshot& snapshot, const AfterLoginIntent& intent) const {
    // Acceptance comes before the storage check: a worker with a current registration and intent
    // is returned whatever its phase. An unaccepted one ends the operation if its storage failed;
    // otherwise the empty result means it may still catch up.
    if (!needsRegistrationRepair(snapshot, options_.installedBuildNumber) && reflectsEnabledIntent(snapshot, intent))
        return snapshot;
    if (snapshot.phase == Phase::storageFailure) clientFail(WorkerControlError::storageFailure);
    return std::nullopt;
}

// MARK: The worker

asio::awaitable<WorkerReply> AfterLoginWorkerClient::exchangeHere(WorkerCommand command) {
    std::string request = encodeWorkerCommand(command);
    // An oversized command is refused before anything is sent, and an oversized reply below before
    // it is decoded.
    if (request.size() > WorkerControlLimits::maximumCommandBytes) clientFail(WorkerControlError::invalidRequest);
    std::string reply;
    if (options_.wireExchange) {
        auto carrying = (*options_.wireExchange)(std::move(request));
        reply = co_await std::move(carrying);
    } else {
        auto calling = WorkerXPCCall::run(options_.call, std::move(request));
        reply = co_await std::move(calling);
    }
    if (reply.size() > WorkerControlLimits::maximumReplyBytes) clientFail(WorkerControlError::invalidRequest);
    co_return decodeWorkerReply(reply);
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::send(WorkerCommand command) {
    // A replaced exchange takes the command as a value and gives back a snapshot, so neither the
    // coding nor the size limits apply to it.
    if (replacesExchange()) {
        auto replaced = (*options_.exchange)(std::move(command));
        co_return co_await std::move(replaced);
    }
    auto exchanging = exchangeHere(std::move(command));
    WorkerReply reply = co_await std::move(exchanging);
    co_return std::visit(
        [](auto& answer) -> AfterLoginWorkerSnapshot {
            using Answer = std::decay_t<decltype(answer)>;
            // Only a status answers the commands sent this way. The worker's own failure is thrown
            // with its code, and a reply of another kind counts as `invalidRequest`.
            if constexpr (std::is_same_v<Answer, WorkerReply::Status>) {
                return answer.value;
            } else if constexpr (std::is_same_v<Answer, WorkerReply::Failure>) {
                clientFail(answer.value);
            } else {
                clientFail(WorkerControlError::invalidRequest);
            }
        },
        reply.value);
}

asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> AfterLoginWorkerClient::sendUnlessUnavailable(
    WorkerCommand command) {
    try {
        auto sending = send(std::move(command));
        co_return co_await std::move(sending);
    } catch (const WorkerControlFailure& failure) {
        // Only `unavailable` turns into an empty result, which callers read as "no worker
        // answered". Other failures come from a worker or a reply that did arrive and are thrown
        // on.
        if (!clientIsUnavailable(failure)) throw;
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> AfterLoginWorkerClient::workerSnapshot(
    AfterLoginIntent intent) {
    auto checking = requireCurrent(intent);
    co_await std::move(checking);
    auto asking = sendUnlessUnavailable(WorkerCommand{WorkerCommand::Status{}});
    std::optional<AfterLoginWorkerSnapshot> snapshot = co_await std::move(asking);
    // The intent may have changed while the worker was answering. Checking again here keeps a
    // snapshot gathered for an outdated intent from being returned.
    auto rechecking = requireCurrent(intent);
    co_await std::move(rechecking);
    co_return snapshot;
}

asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> AfterLoginWorkerClient::awaitCurrentWorker(
    AfterLoginIntent intent) {
    // Each poll waits first and asks afterwards. A silent worker or one that is behind uses up a
    // poll, while a changed intent or a storage failure throws and ends the polling early.
    for (std::chrono::seconds wait : currentWorkerPolls) {
        auto waiting = options_.registrationWait(wait);
        co_await std::move(waiting);
        auto asking = workerSnapshot(intent);
        std::optional<AfterLoginWorkerSnapshot> snapshot = co_await std::move(asking);
        if (!snapshot) continue;
        if (auto accepted = acceptedForEnabled(*snapshot, intent)) co_return accepted;
    }
    co_return std::nullopt;
}

// MARK: Enable and repair

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::enableHere() {
    if (!qualified_ || repairingRegistration_) clientFail(WorkerControlError::unavailable);
    // Read only for its failure: a store that cannot be read stops the enable before the login
    // item is touched.
    loadIntent();
    switch (options_.background.status()) {
    case BackgroundItemStatus::requiresApproval: clientFail(WorkerControlError::approvalRequired);
    case BackgroundItemStatus::unknown: clientFail(WorkerControlError::unavailable);
    case BackgroundItemStatus::notRegistered:
    case BackgroundItemStatus::notFound: registerOrThrow(); break;
    case BackgroundItemStatus::enabled: break;
    }
    // The intent stays as it was until the login item can start the worker.
    if (options_.background.status() != BackgroundItemStatus::enabled) clientFail(WorkerControlError::approvalRequired);
    AfterLoginIntent intent = storeEnabled(true);
    auto reconciling = sendUnlessUnavailable(WorkerCommand{WorkerCommand::Reconcile{}});
    std::optional<AfterLoginWorkerSnapshot> snapshot = co_await std::move(reconciling);
    // Silence and an outdated registration are treated alike, since polling would cure neither;
    // the login item is registered again.
    if (!snapshot || needsRegistrationRepair(*snapshot, options_.installedBuildNumber)) {
        auto repairing = repairRegistration(intent);
        co_return co_await std::move(repairing);
    }
    if (auto accepted = acceptedForEnabled(*snapshot, intent)) co_return *accepted;
    // The worker has not applied the intent yet (its reload met a busy lock, say): poll it.
    auto polling = awaitCurrentWorker(intent);
    std::optional<AfterLoginWorkerSnapshot> current = co_await std::move(polling);
    if (!current) clientFail(WorkerControlError::unavailable);
    co_return *current;
}

// Registers the login item again in at most two rounds. The second runs only when the first ended
// without an acceptable snapshot; an error in the first, such as a failed removal, ends the repair
// at once.
asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::repairRegistration(AfterLoginIntent intent) {
    if (repairingRegistration_) clientFail(WorkerControlError::unavailable);
    // While this is set, enable fails, reconciling does nothing and a forced pause reports
    // `pausePending`. Errors are therefore caught below and thrown again only after the flag is
    // cleared.
    repairingRegistration_ = true;
    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::workerRepair, options_.clock);
    std::exception_ptr error;
    std::optional<AfterLoginWorkerSnapshot> result;
    try {
        auto checking = requireCurrent(intent);
        co_await std::move(checking);
        auto firstRound = repairRound(intent);
        result = co_await std::move(firstRound);
        if (!result) {
            auto rechecking = requireCurrent(intent);
            co_await std::move(rechecking);
            auto secondRound = repairRound(intent);
            result = co_await std::move(secondRound);
        }
        if (!result) clientFail(WorkerControlError::unavailable);
    } catch (...) {
        error = std::current_exception();
    }
    repairingRegistration_ = false;
    span.finish(error);
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
}

// One round removes the login item, registers it again and asks the worker to reconcile, then
// polls if the answer is missing or behind. An empty result means that the polls ran out.
asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> AfterLoginWorkerClient::repairRound(AfterLoginIntent intent) {
    bool unregistered = true;
    try {
        auto removing = options_.background.unregister();
        co_await std::move(removing);
    } catch (const runtime::TaskCancelled&) {
        // Cancellation keeps its own type here; the handler below would turn it into
        // `unavailable`.
        throw;
    } catch (...) {
        unregistered = false;
    }
    if (!unregistered) clientFail(WorkerControlError::unavailable);
    co_await runtime::throwIfCancelled();
    // A pause may have been stored while the item was being removed. Registering without this
    // check would bring back a login item the user has just switched off.
    requireIntent(intent, true);
    if (options_.background.status() == BackgroundItemStatus::requiresApproval)
        clientFail(WorkerControlError::approvalRequired);
    registerOrThrow();
    if (options_.background.status() != BackgroundItemStatus::enabled) clientFail(WorkerControlError::approvalRequired);
    auto reconciling = sendUnlessUnavailable(WorkerCommand{WorkerCommand::Reconcile{}});
    std::optional<AfterLoginWorkerSnapshot> snapshot = co_await std::move(reconciling);
    co_await runtime::throwIfCancelled();
    // Checked again because a snapshot for the old intent must not be reported as success once the
    // user has changed it.
    requireIntent(intent, true);
    if (snapshot) {
        if (auto accepted = acceptedForEnabled(*snapshot, intent)) co_return accepted;
    }
    auto polling = awaitCurrentWorker(intent);
    co_return co_await std::move(polling);
}

asio::awaitable<void> AfterLoginWorkerClient::reconcileHere() {
    // Checks the installation at most once for this client, and quietly does nothing when it is
    // not its turn.
    if (!qualified_ || repairingRegistration_ || attemptedInstallationUpgrade_) co_return;
    AfterLoginIntent intent = loadIntent();
    if (!intent.enabled || options_.background.status() != BackgroundItemStatus::enabled) co_return;
    // Set only after the conditions above hold, so a call made while access is paused does not use
    // up the single attempt. It is set before the first await, so a call arriving during the check
    // returns at once.
    attemptedInstallationUpgrade_ = true;
    co_await runtime::throwIfCancelled();
    auto asking = workerSnapshot(intent);
    std::optional<AfterLoginWorkerSnapshot> snapshot = co_await std::move(asking);
    // A worker that has not answered gets one more chance after a wait before its silence leads to
    // a repair.
    if (!snapshot) {
        auto waiting = options_.registrationWait(installationRetryWait);
        co_await std::move(waiting);
        auto askingAgain = workerSnapshot(intent);
        snapshot = co_await std::move(askingAgain);
    }
    // This worker did answer; its trouble is with storage, so the login item is left as it is.
    if (snapshot && snapshot->phase == Phase::storageFailure) co_return;
    if (!snapshot || needsRegistrationRepair(*snapshot, options_.installedBuildNumber)) {
        auto repairing = repairRegistration(intent);
        co_await std::move(repairing);
    }
}

// MARK: Pause

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::pauseHere() {
    std::optional<AfterLoginIntent> stored;
    try {
        // The pause is stored before the worker is told, because the reconcile below asks the
        // worker to act on the stored intent.
        stored = storeEnabled(false);
    } catch (const WorkerControlFailure&) {
        // Told below, once the worker was asked to stop all the same.
    }
    if (!stored) {
        try {
            // PauseNow is used because there is no stored pause to reconcile with. Even if the
            // worker obeys, the caller still gets `storageFailure`, as the pause was not recorded.
            auto stopping = send(WorkerCommand{WorkerCommand::PauseNow{}});
            co_await std::move(stopping);
        } catch (...) {
            // Nothing to do about a worker that cannot be told.
        }
        clientFail(WorkerControlError::storageFailure);
    }
    const AfterLoginIntent intent = *stored;
    BackgroundItemStatus item = options_.background.status();
    // With the login item out of action no worker is asked, and the stored pause itself is the
    // result.
    if (clientIsUnregistered(item)) co_return clientPausedSnapshot(intent);
    if (item == BackgroundItemStatus::unknown) clientFail(WorkerControlError::pausePending);
    std::optional<AfterLoginWorkerSnapshot> snapshot;
    try {
        auto reconciling = send(WorkerCommand{WorkerCommand::Reconcile{}});
        snapshot = co_await std::move(reconciling);
    } catch (...) {
        // An unconfirmed pause: the login item is removed instead.
    }
    // All three must hold. For a pause at revision 9, a worker paused at revision 8 is reporting
    // an earlier pause and confirms nothing about this one.
    if (snapshot && snapshot->phase == Phase::paused && !snapshot->desiredEnabled &&
        snapshot->intentRevision >= intent.revision)
        co_return *snapshot;
    auto forcing = forcePause(intent);
    co_return co_await std::move(forcing);
}

asio::awaitable<AfterLoginWorkerSnapshot> AfterLoginWorkerClient::forcePause(AfterLoginIntent intent) {
    // A repair is still working on the login item. It will find the paused intent at its next
    // check and stop, so until then the pause is only pending.
    if (repairingRegistration_) clientFail(WorkerControlError::pausePending);
    repairingRegistration_ = true;
    bool failed = false;
    try {
        auto steps = forcePauseSteps(intent);
        co_await std::move(steps);
    } catch (...) {
        failed = true;
    }
    repairingRegistration_ = false;
    // Finishing the steps is not enough: the item's status must also show it gone or awaiting
    // approval. Any error, cancellation included, comes out as `pausePending`.
    if (failed || !clientIsUnregistered(options_.background.status())) clientFail(WorkerControlError::pausePending);
    co_return clientPausedSnapshot(intent);
}

asio::awaitable<void> AfterLoginWorkerClient::forcePauseSteps(AfterLoginIntent intent) {
    co_await runtime::throwIfCancelled();
    // If access was enabled again in the meantime, removing the item would undo that newer choice.
    requireIntent(intent, false);
    auto removing = options_.background.unregister();
    co_await std::move(removing);
    // Checked once more after the removal, so that a pause overtaken by a newer intent is not
    // reported as done.
    requireIntent(intent, false);
}

// MARK: Inspection

asio::awaitable<AfterLoginServiceState> AfterLoginWorkerClient::inspectHere() {
    AfterLoginServiceState state;
    state.backgroundItem = options_.background.status();
    state.networkingQualified = qualified_;
    try {
        state.intent = loadIntent();
    } catch (const WorkerControlFailure&) {
        state.problem = WorkerControlError::storageFailure;
        co_return state;
    }
    // Without an enabled login item the worker is not asked, and the state carries no problem.
    if (state.backgroundItem != BackgroundItemStatus::enabled) co_return state;

    std::optional<AfterLoginWorkerSnapshot> candidate;
    std::optional<LinkConnectivitySnapshot> network;
    std::optional<WorkerControlError> problem;
    bool fallBackToStatus = replacesExchange();
    try {
        if (!fallBackToStatus) {
            auto inspecting = exchangeHere(WorkerCommand{WorkerCommand::Inspection{}});
            WorkerReply reply = co_await std::move(inspecting);
            if (auto* report = std::get_if<WorkerReply::Inspection>(&reply.value)) {
                const WorkerNetworkReport& answer = report->value;
                // A report of another version, or one whose network part fails validation, is
                // dropped whole: its worker snapshot is not used either.
                bool usable = answer.version == WorkerNetworkReport::currentVersion;
                if (usable) {
                    try {
                        answer.network.validated();
                    } catch (const WorkerControlFailure&) {
                        usable = false;
                    }
                }
                if (usable) {
                    candidate = answer.worker;
                    network = answer.network;
                } else {
                    problem = WorkerControlError::unavailable;
                }
            } else if (auto* failure = std::get_if<WorkerReply::Failure>(&reply.value);
                       failure && failure->value == WorkerControlError::invalidRequest) {
                // A worker that does not know inspections still answers status.
                fallBackToStatus = true;
            } else {
                // A Failure with any other code, or a reply of another kind, is a problem and does
                // not lead to the status request.
                problem = WorkerControlError::unavailable;
            }
        }
        if (fallBackToStatus) {
            auto asking = send(WorkerCommand{WorkerCommand::Status{}});
            candidate = co_await std::move(asking);
        }
    } catch (...) {
        problem = WorkerControlError::unavailable;
    }
    state.worker = candidate;

    state.backgroundItem = options_.background.status();
    try {
        AfterLoginIntent intent = loadIntent();
        state.intent = intent;
        // An outdated registration matters only while access is meant to be on; a paused worker
        // may stay outdated without being reported.
        if (candidate && intent.enabled && needsRegistrationRepair(*candidate, options_.installedBuildNumber))
            problem = WorkerControlError::unavailable;
        // The revision must be equal here, not merely as late. With intent 7 stored and a worker
        // at 6, the worker is still shown but its network report is withheld, as it describes
        // another intent.
        bool matches = state.backgroundItem == BackgroundItemStatus::enabled && candidate &&
                       candidate->intentRevision == intent.revision && candidate->desiredEnabled == intent.enabled;
        if (matches && !problem) state.network = std::move(network);
    } catch (const WorkerControlFailure&) {
        // The second read failed, so what was gathered against the first intent is withdrawn.
        state.intent.reset();
        state.worker.reset();
        problem = WorkerControlError::storageFailure;
    }
    state.problem = problem;
    recordInspectionTransition(problem);
    co_return state;
}

// Records changes of the inspection result, not each result. The sequence none, unavailable,
// unavailable, storageFailure, none gives three events: two failures and one success. A first
// inspection without a problem records nothing.
void AfterLoginWorkerClient::recordInspectionTransition(std::optional<WorkerControlError> problem) {
    using Event = AccessDiagnosticEvent;
    if (!problem) {
        if (!lastInspectionProblem_) return;
        lastInspectionProblem_.reset();
        AccessDiagnostics::record(
            Event::make(UUID::random(), Event::Stage::workerInspection, Event::Outcome::succeeded));
        return;
    }
    if (problem == lastInspectionProblem_) return;
    lastInspectionProblem_ = problem;
    AccessDiagnostics::record(Event::make(UUID::random(), Event::Stage::workerInspection, Event::Outcome::failed,
                                          std::make_exception_ptr(WorkerControlFailure(*problem))));
}

}  // namespace vantely
