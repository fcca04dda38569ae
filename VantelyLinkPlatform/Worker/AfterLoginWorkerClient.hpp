#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntentStore.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"
#include "VantelyLinkPlatform/Worker/BackgroundItemRegistration.hpp"
#include "VantelyLinkPlatform/Worker/WorkerCommand.hpp"
#include "VantelyLinkPlatform/Worker/WorkerReply.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCCall.hpp"

// The application's one handle on persistent access: turns it on and off,
// keeps the worker's login item in step with the installed build, and
// reports intent, login item, worker and network together. It joins the
// stored intent (the single source of truth, written only by enable and
// pause), the login item and the running worker.
//
// An actor: operations never overlap but interleave at every await. So a
// repair, the wait for a current worker and a forced pause re-read the intent
// after each await and give up (unavailable, or pausePending for the forced
// pause) once it differs from the one they started with: a later enable or
// pause overtakes them instead of racing them; and one registration change
// runs at a time. Every failure is a WorkerControlFailure, except the
// runtime's cancellation error and the JSON coder's errors, which pass as
// they are.
//
// Success means the worker has applied the intent: an enabled worker is
// accepted only when its snapshot carries the intent (desiredEnabled at its
// revision or later), a lagging one is polled, and one still lagging after
// the polls is unavailable.

namespace vantely {

/// Whether a worker's snapshot shows a registration older than this
/// application's (registration policy revision 1) or a build older than
/// `installedBuildNumber`, so that its login item must be installed again.
bool needsRegistrationRepair(const AfterLoginWorkerSnapshot& snapshot,
                             std::optional<std::uint64_t> installedBuildNumber);

/// Whether `snapshot` shows the worker acting on the enabled intent `intent`.
bool reflectsEnabledIntent(const AfterLoginWorkerSnapshot& snapshot, const AfterLoginIntent& intent);

struct AfterLoginWorkerClientOptions {
    using WireExchange = std::function<runtime::asio::awaitable<std::string>(std::string request)>;
    using SnapshotExchange = std::function<runtime::asio::awaitable<AfterLoginWorkerSnapshot>(WorkerCommand)>;
    using RegistrationWait = std::function<runtime::asio::awaitable<void>(std::chrono::seconds)>;

    BackgroundItemRegistration background;
    /// Replaces the connection to the worker: request bytes to reply bytes.
    std::optional<WireExchange> wireExchange;
    /// Without wireExchange, replaces the whole exchange of a command that
    /// is answered with a snapshot.
    std::optional<SnapshotExchange> exchange;
    std::optional<std::uint64_t> installedBuildNumber;
    /// Every wait of the client.
    RegistrationWait registrationWait;
    /// Times the diagnostic spans.
    runtime::Clock clock;
    /// The live connection, when wireExchange is absent.
    WorkerXPCCall::Settings call;

    /// The live login item, connection, build number and continuous clock.
    static AfterLoginWorkerClientOptions live();
};

class AfterLoginWorkerClient {
public:
    /// The waits before each poll of a freshly registered worker.
    static constexpr std::array<std::chrono::seconds, 4> currentWorkerPolls{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(4)};
    /// The wait before asking once more for an enabled worker's snapshot at launch.
    static constexpr std::chrono::seconds installationRetryWait{1};

    /// `qualified`: whether persistent networking is allowed on this machine.
    AfterLoginWorkerClient(runtime::asio::any_io_executor executor, AfterLoginIntentStore store, bool qualified,
                           AfterLoginWorkerClientOptions options = AfterLoginWorkerClientOptions::live());

    /// Once per client: repairs the registration of an enabled worker that
    /// runs an outdated build or registration.
    runtime::asio::awaitable<void> reconcileInstallation();
    /// enable() inside a diagnostic span of stage workerEnable.
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> tracedEnable();
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> enable();
    /// pause() inside a diagnostic span of stage workerPause.
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> tracedPause();
    /// Turns persistent access off: only storageFailure or pausePending.
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> pause();
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> status();
    /// Never fails: every failure becomes the state's problem.
    runtime::asio::awaitable<AfterLoginServiceState> inspect();
    /// Sends the bundle when the login item is enabled.
    runtime::asio::awaitable<void> notifyPolicyChanged(GroupBundle bundle);
    /// One command to the worker and its raw reply, within the size limits.
    runtime::asio::awaitable<WorkerReply> exchange(WorkerCommand command);

private:
    enum class ChangeKind { repair, forcedPause };

    runtime::asio::awaitable<AfterLoginWorkerSnapshot> enableHere();
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> pauseHere();
    runtime::asio::awaitable<void> reconcileHere();
    runtime::asio::awaitable<AfterLoginServiceState> inspectHere();
    runtime::asio::awaitable<WorkerReply> exchangeHere(WorkerCommand command);
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> send(WorkerCommand command);
    /// send(), with nothing for a worker that is unavailable.
    runtime::asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> sendUnlessUnavailable(WorkerCommand command);
    runtime::asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> workerSnapshot(AfterLoginIntent intent);
    runtime::asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> awaitCurrentWorker(AfterLoginIntent intent);
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> repairRegistration(AfterLoginIntent intent);
    runtime::asio::awaitable<std::optional<AfterLoginWorkerSnapshot>> repairRound(AfterLoginIntent intent);
    runtime::asio::awaitable<AfterLoginWorkerSnapshot> forcePause(AfterLoginIntent intent);
    runtime::asio::awaitable<void> forcePauseSteps(AfterLoginIntent intent);

    AfterLoginIntent loadIntent() const;
    AfterLoginIntent storeEnabled(bool enabled) const;
    void requireIntent(const AfterLoginIntent& intent, bool enabled) const;
    runtime::asio::awaitable<void> requireCurrent(const AfterLoginIntent& intent) const;
    void registerOrThrow() const;
    /// The snapshot as the worker's answer for the enabled intent: itself
    /// when current and reflecting the intent; storageFailure when its phase
    /// says so; nothing when it still needs a poll.
    std::optional<AfterLoginWorkerSnapshot> acceptedForEnabled(const AfterLoginWorkerSnapshot& snapshot,
                                                               const AfterLoginIntent& intent) const;
    bool replacesExchange() const { return options_.exchange && !options_.wireExchange; }
    void recordInspectionTransition(std::optional<WorkerControlError> problem);

    runtime::Actor actor_;
    AfterLoginIntentStore store_;
    bool qualified_;
    AfterLoginWorkerClientOptions options_;
    bool repairingRegistration_ = false;
    bool attemptedInstallationUpgrade_ = false;
    std::optional<WorkerControlError> lastInspectionProblem_;
};

}  // namespace vantely
