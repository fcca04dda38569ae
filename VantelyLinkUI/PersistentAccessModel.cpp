/*
 * Builds the model and derives from its stored state what the screen may offer: enabling, pausing,
 * recovery and connectivity. The answers are computed anew on each call, so they need no updating
 * when the state changes. A live model starts without a service and offers neither enable nor
 * pause until an inspection has filled it in; a model from withService has a service but no
 * controls. shutdown is final, because terminated_ then holds back inspections and controls alike.
 */
#include "VantelyLinkUI/PersistentAccessModel.hpp"

#include <utility>

namespace vantely {

std::shared_ptr<PersistentAccessModel> PersistentAccessModel::make(std::optional<AfterLoginWorkerControls> controls,
                                                                   runtime::Clock clock,
                                                                   std::function<double()> systemUptime) {
    // make_shared constructs from outside the class, so the constructor is public and takes a
    // Passkey, whose name is private.
    return std::make_shared<PersistentAccessModel>(Passkey{}, std::move(controls), std::move(clock),
                                                   std::move(systemUptime), std::nullopt);
}

std::shared_ptr<PersistentAccessModel> PersistentAccessModel::withService(AfterLoginServiceState service) {
    // The uptime function may be empty here: without controls, inspect returns before it reaches
    // apply, which would call it.
    return std::make_shared<PersistentAccessModel>(Passkey{}, std::nullopt, runtime::Clock{}, nullptr,
                                                   std::move(service));
}

PersistentAccessModel::PersistentAccessModel(Passkey, std::optional<AfterLoginWorkerControls> controls,
                                             runtime::Clock clock, std::function<double()> systemUptime,
                                             std::optional<AfterLoginServiceState> service)
    : controls_(std::move(controls)), clock_(std::move(clock)), systemUptime_(std::move(systemUptime)) {
    if (service) state_.assign(State{.service = std::move(service),
                                     .operation = std::nullopt,
                                     .actionProblem = std::nullopt,
                                     .isUpdatingInstallation = false});
}

// poll holds the model weakly, but without this it would sleep out its second before noticing that
// the model is gone.
PersistentAccessModel::~PersistentAccessModel() { pollingTask_.cancel(); }

PersistentAccessModel::Presentation PersistentAccessModel::presentation() const { return presentationOf(state()); }

bool PersistentAccessModel::hasControls() const { return controls_.has_value() && !terminated(); }

bool PersistentAccessModel::canEnable() const {
    const State& current = state();
    if (!hasControls() || current.operation || !current.service) return false;
    const AfterLoginServiceState& s = *current.service;
    // Without a known intent there is no telling what enabling would change, so it is not offered.
    if (!s.networkingQualified || !s.intent) return false;
    switch (s.backgroundItem) {
        case BackgroundItemStatus::notRegistered:
        case BackgroundItemStatus::enabled:
        case BackgroundItemStatus::notFound: break;
        case BackgroundItemStatus::requiresApproval:
        case BackgroundItemStatus::unknown: return false;
    }
    switch (presentation()) {
        case Presentation::available:
        case Presentation::starting:
        case Presentation::pausePending:
        case Presentation::storageFailure: return false;
        // A presentation not named above allows enabling, so a newly added one does too until it
        // is listed there.
        default: return true;
    }
}

bool PersistentAccessModel::isEnabled() const {
    const State& current = state();
    if (!current.service) return false;
    const AfterLoginServiceState& s = *current.service;
    const bool workerWantsToRun = s.worker && s.worker->desiredEnabled;
    // Off needs agreement: the intent is off, the worker does not ask to run, and it is paused or
    // its background item is not enabled. If the intent is off but the worker still has
    // desiredEnabled set, this is false and pause stays available. A missing intent also counts as
    // switched on.
    const bool switchedOff = s.intent && !s.intent->enabled && !workerWantsToRun &&
                             (s.isPaused() || s.backgroundItem != BackgroundItemStatus::enabled);
    // After a storage failure a stored "off" cannot be trusted to hold, so
    // pause stays on offer.
    if (switchedOff) return current.actionProblem == WorkerControlError::storageFailure;
    return true;
}

bool PersistentAccessModel::canPause() const { return hasControls() && !state().operation && isEnabled(); }

bool PersistentAccessModel::showsRecovery() const {
    const State& current = state();
    // With the background item in any other status, recovery is not offered, whatever the
    // presentation.
    if (current.operation || !current.service || current.service->backgroundItem != BackgroundItemStatus::enabled)
        return false;
    const Presentation shown = presentation();
    return shown == Presentation::pausePending || shown == Presentation::unreachable;
}

std::optional<LinkConnectivitySnapshot> PersistentAccessModel::network() const {
    const State& current = state();
    if (terminated() || current.isUpdatingInstallation || current.operation || !current.service) return std::nullopt;
    // After these two problems the worker's actual state is in doubt, so its figures are withheld;
    // other action problems leave them on show.
    if (current.actionProblem == WorkerControlError::storageFailure ||
        current.actionProblem == WorkerControlError::pausePending)
        return std::nullopt;
    return current.service->effectiveNetwork();
}

void PersistentAccessModel::openLoginItems() {
    if (hasControls()) controls_->openLoginItems();
}

void PersistentAccessModel::shutdown() {
    // Set before the waiters are resumed below: refreshForUpdate checks it on waking and returns
    // instead of starting another inspection.
    terminated_.set(true);
    state_.write(&State::isUpdatingInstallation, false);
    // An inspection still awaiting its result carries the old number, so apply drops what it
    // brings.
    ++generation_;
    pollingTask_.cancel();
    pollingTask_ = {};
    // Waiters are released now rather than when the running inspection ends, which could take
    // long.
    resumeInspectionWaiters();
}

}  // namespace vantely
