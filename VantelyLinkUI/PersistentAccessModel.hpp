#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkCore/LinkUpdateActivity.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControls.hpp"
#include "VantelyLinkUI/PersistentAccessPresentation.hpp"
#include "VantelyLinkUI/PersistentAccessModelState.hpp"

namespace vantely {

/// The window application's view of persistent access, that is of the
/// after-login worker that keeps this machine reachable: it inspects the
/// worker through the controls (at start, after reconciling the installation,
/// then once a second), reduces what it sees to a presentation, runs the
/// user's enable and pause, and tells the update model whether the worker
/// carries connections.
///
/// Bound to the main actor: call everything there; the asynchronous
/// operations run there too, and their awaitables refer to the model, so the
/// caller keeps it alive until they end. Held by shared_ptr (make()): the
/// polling task holds it weakly and never keeps it alive.
///
/// Every user operation and shutdown() raise a generation; the result of work
/// begun under an older one is dropped, so an inspection begun before an
/// operation never overwrites what the operation found.
class PersistentAccessModel : public std::enable_shared_from_this<PersistentAccessModel> {
public:
    using Presentation = PersistentAccessPresentation;
    using Operation = PersistentAccessOperation;
    using State = PersistentAccessModelState;
    /// A worker-control action: enable or pause.
    using Action = std::function<runtime::asio::awaitable<void>()>;

    /// A live model over `controls` (none: a model that never inspects).
    /// `clock` paces the polling; `systemUptime` (seconds on the continuous
    /// clock) stamps each applied inspection. Nothing starts yet.
    static std::shared_ptr<PersistentAccessModel> make(std::optional<AfterLoginWorkerControls> controls,
                                                       runtime::Clock clock, std::function<double()> systemUptime);
    /// A preview model without controls that holds `service` as if inspected.
    static std::shared_ptr<PersistentAccessModel> withService(AfterLoginServiceState service);
    /// A preview model showing `presentation`, with `network` as the worker's
    /// reported connectivity. `checking` gives a model that never inspects.
    static std::shared_ptr<PersistentAccessModel> preview(Presentation presentation,
                                                          std::optional<LinkConnectivitySnapshot> network);

    PersistentAccessModel(const PersistentAccessModel&) = delete;
    PersistentAccessModel& operator=(const PersistentAccessModel&) = delete;
    /// Cancels a polling task that still runs.
    ~PersistentAccessModel();

    /// Observed: notifies on every field write (see PersistentAccessObservedState).
    const State& state() const { return state_.get(); }
    /// Observed: set by shutdown(), never cleared.
    bool terminated() const { return terminated_.get(); }
    /// The worker controls; none in previews.
    const std::optional<AfterLoginWorkerControls>& controls() const { return controls_; }

    /// Derived from the observed values above, so views reading them are
    /// refreshed with them.
    Presentation presentation() const;
    bool canEnable() const;
    /// Whether persistent access counts as switched on (pause is offered).
    bool isEnabled() const;
    bool canPause() const;
    /// Controls present and not terminated.
    bool hasControls() const;
    /// Whether to offer the login-items settings as a recovery step.
    bool showsRecovery() const;
    /// The worker's connectivity to show, or none.
    std::optional<LinkConnectivitySnapshot> network() const;

    /// The worker's connection activity at uptime `now`; unknown unless an
    /// inspection at most 3 seconds old shows a conclusive state.
    LinkUpdateActivity updateActivity(double now) const;

    /// Starts the polling task unless terminated, without controls, or
    /// already started.
    void startPolling();
    /// The polling task's handle; empty until startPolling() and after shutdown().
    const runtime::Task<>& pollingTask() const { return pollingTask_; }

    /// One inspection through the controls, applied to the state. Returns at
    /// once (without waiting) when terminated, without controls, while an
    /// operation runs or while another inspection is under way.
    runtime::asio::awaitable<void> inspect();
    /// Waits for a running inspection to end, then runs a fresh one: what the
    /// update model awaits before it installs. Ends early on shutdown or on
    /// cancellation of the calling task.
    runtime::asio::awaitable<void> refreshForUpdate();

    /// Enables when canEnable(), else does nothing.
    runtime::asio::awaitable<void> enable();
    /// Pauses when canPause(), else does nothing.
    runtime::asio::awaitable<void> pause();
    /// Runs one user operation through `action`, then inspects. Does nothing
    /// without controls; callers check canEnable() or canPause() themselves.
    /// A failure lands in state().actionProblem (a WorkerControlError as
    /// thrown, any other error as unavailable); nothing is thrown.
    runtime::asio::awaitable<void> perform(Operation operation, Action action);
    /// Opens the login items in the system settings when hasControls().
    void openLoginItems();

    /// Ends the model's work: drops the results of running work, cancels the
    /// polling and resumes every refreshForUpdate() waiter. Afterwards every
    /// operation does nothing and updateActivity() answers unknown.
    void shutdown();

    /// For tests and diagnostics.
    std::uint64_t generation() const { return generation_; }
    bool isInspecting() const { return inspecting_; }
    std::optional<double> inspectedAt() const { return inspectedAt_; }

private:
    struct Passkey {};

public:
    PersistentAccessModel(Passkey, std::optional<AfterLoginWorkerControls> controls, runtime::Clock clock,
                          std::function<double()> systemUptime, std::optional<AfterLoginServiceState> service);

private:
    void apply(const AfterLoginServiceState& result, std::uint64_t generation);
    void resumeInspectionWaiters();
    runtime::asio::awaitable<void> reconcileInstallation(Action reconcile);
    static runtime::asio::awaitable<void> poll(std::weak_ptr<PersistentAccessModel> model,
                                               AfterLoginWorkerControls controls, runtime::Clock clock);

    PersistentAccessObservedState state_;
    runtime::Observed<bool> terminated_{false};
    const std::optional<AfterLoginWorkerControls> controls_;
    const runtime::Clock clock_;
    const std::function<double()> systemUptime_;
    runtime::Task<> pollingTask_;
    std::uint64_t generation_ = 0;
    bool inspecting_ = false;
    std::optional<double> inspectedAt_;
    std::vector<runtime::Completion<>> inspectionWaiters_;
};

}  // namespace vantely
