/*
 * Reduces what the persistent-access model knows to the one presentation the interface shows. The
 * rules run in order and the first that holds wins: storage failures and unconfirmed pauses, then
 * the login item and the intent, and the worker last. The worker's phase therefore counts only
 * when the service is switched on, the login item is enabled and no problem is reported. The
 * running operation is not read.
 */
#include "VantelyLinkUI/PersistentAccessPresentation.hpp"

namespace vantely {

namespace {

using PersistentAccessPhase = AfterLoginWorkerSnapshot::Phase;

PersistentAccessPresentation persistentAccessPresentationOfPhase(PersistentAccessPhase phase) {
    switch (phase) {
        case PersistentAccessPhase::stopped:
        case PersistentAccessPhase::paused: return PersistentAccessPresentation::unreachable;
        case PersistentAccessPhase::starting: return PersistentAccessPresentation::starting;
        case PersistentAccessPhase::available: return PersistentAccessPresentation::available;
        case PersistentAccessPhase::waitingForPolicy: return PersistentAccessPresentation::policy;
        case PersistentAccessPhase::networkUnavailable: return PersistentAccessPresentation::network;
        case PersistentAccessPhase::storageFailure: return PersistentAccessPresentation::storageFailure;
    }
    return PersistentAccessPresentation::unreachable;
}

}  // namespace

PersistentAccessPresentation presentationOf(const PersistentAccessModelState& state) {
    using P = PersistentAccessPresentation;
    if (!state.service) return P::checking;
    const AfterLoginServiceState& s = *state.service;
    const auto pausedOrPending = [&] { return s.isPaused() ? P::paused : P::pausePending; };

    if (state.actionProblem == WorkerControlError::storageFailure || s.problem == WorkerControlError::storageFailure)
        return P::storageFailure;
    // An old pausePending failure stops counting once isPaused() holds; otherwise it would hide
    // the confirmed pause.
    if (state.actionProblem == WorkerControlError::pausePending && !s.isPaused()) return P::pausePending;
    if (s.backgroundItem == BackgroundItemStatus::requiresApproval) return P::approval;
    // Comes before the networking check, so a switched-off service with an enabled login item
    // shows its pause even where networking does not qualify.
    if (s.backgroundItem == BackgroundItemStatus::enabled && s.intent && !s.intent->enabled) return pausedOrPending();
    if (!s.networkingQualified) return P::unavailable;
    if (!s.intent) return P::unreachable;
    if (!s.intent->enabled) {
        switch (s.backgroundItem) {
            case BackgroundItemStatus::notRegistered:
            case BackgroundItemStatus::notFound: return P::off;
            default: return pausedOrPending();
        }
    }
    switch (s.backgroundItem) {
        case BackgroundItemStatus::enabled: break;
        case BackgroundItemStatus::notRegistered: return P::backgroundDisabled;
        default: return P::unreachable;
    }
    // Must precede the two checks below: a missing or mismatched worker then reads as starting,
    // not unreachable.
    if (state.isUpdatingInstallation) return P::starting;
    if (s.problem) return P::unreachable;
    if (!s.workerMatchesIntent()) return P::unreachable;
    // Dereferencing the worker relies on workerMatchesIntent() being false without one.
    return persistentAccessPresentationOfPhase(s.worker->phase);
}

}  // namespace vantely
