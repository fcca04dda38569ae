/*
 * Judges one inspection: whether the worker follows the stored intent, which network may be shown
 * and whether access counts as paused. The answers are worked out from the fields on each call.
 * While the login item is enabled, a worker report made under another intent revision supports
 * neither a network nor a pause.
 */
#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"

namespace vantely {

namespace {

bool serviceStateWorkerActsOn(const AfterLoginWorkerSnapshot& worker, const AfterLoginIntent& intent) {
    return worker.intentRevision == intent.revision && worker.desiredEnabled == intent.enabled;
}

}  // namespace

bool AfterLoginServiceState::workerMatchesIntent() const {
    return backgroundItem == BackgroundItemStatus::enabled && intent && worker &&
           serviceStateWorkerActsOn(*worker, *intent);
}

std::optional<LinkConnectivitySnapshot> AfterLoginServiceState::effectiveNetwork() const {
    // Past this line worker and network both hold values, which the dereferences below rely on;
    // workerMatchesIntent covers the worker.
    if (!networkingQualified || problem || !workerMatchesIntent() || !network) return std::nullopt;
    std::optional<LinkConnectivitySnapshot> checked;
    try {
        checked = network->validated();
    } catch (const WorkerControlFailure&) {
        return std::nullopt;
    }
    using Phase = AfterLoginWorkerSnapshot::Phase;
    if (worker->phase == Phase::starting || worker->phase == Phase::available) return checked;
    auto shown = checked->stopped();
    // Read from the checked report, since shown is already the stopped form.
    if (worker->phase == Phase::networkUnavailable && checked->relay == LinkConnectivitySnapshot::Relay::unavailable)
        shown.relay = LinkConnectivitySnapshot::Relay::unavailable;
    return shown;
}

bool AfterLoginServiceState::isPaused() const {
    if (!intent || intent->enabled) return false;
    switch (backgroundItem) {
    case BackgroundItemStatus::notRegistered:
    case BackgroundItemStatus::requiresApproval:
    case BackgroundItemStatus::notFound: return true;
    case BackgroundItemStatus::enabled:
        return worker && serviceStateWorkerActsOn(*worker, *intent) &&
               worker->phase == AfterLoginWorkerSnapshot::Phase::paused;
    case BackgroundItemStatus::unknown: return false;
    }
    // Reached only by a value outside the listed states, which counts as not paused.
    return false;
}

}  // namespace vantely
