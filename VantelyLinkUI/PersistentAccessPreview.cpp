/*
 * Builds models that show a chosen presentation without a real inspection. The requested
 * presentation is turned back into a service state, which is handed to withService, so the result
 * still passes through the rules of presentationOf. The two must agree: a change to the order or
 * conditions there can make a state built here read as something else.
 */
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

namespace {

using PersistentAccessPreviewPhase = AfterLoginWorkerSnapshot::Phase;

AfterLoginWorkerSnapshot persistentAccessPreviewWorker(PersistentAccessPreviewPhase phase, bool desiredEnabled) {
    // Revision 2 equals the one in the intents made with at(2, ...), so worker and intent agree
    // unless a case changes one of them.
    return AfterLoginWorkerSnapshot{.phase = phase,
                                    .desiredEnabled = desiredEnabled,
                                    .intentRevision = 2,
                                    .completedPolicyChecks = 0,
                                    .registrationPolicyRevision = std::nullopt,
                                    .executableBuildNumber = std::nullopt};
}

/// A service state that the presentation rules read as `presentation`:
/// a running, available worker, changed as little as each case needs.
AfterLoginServiceState persistentAccessPreviewService(PersistentAccessPresentation presentation,
                                                      std::optional<LinkConnectivitySnapshot> network) {
    using P = PersistentAccessPresentation;
    using Phase = PersistentAccessPreviewPhase;
    AfterLoginServiceState s{.backgroundItem = BackgroundItemStatus::enabled,
                             .networkingQualified = true,
                             .intent = AfterLoginIntent::at(2, true),
                             .worker = persistentAccessPreviewWorker(Phase::available, true),
                             .problem = std::nullopt,
                             .network = std::move(network)};
    switch (presentation) {
        case P::checking:
        case P::available: break;
        case P::off:
        case P::approval:
        case P::unavailable:
            // These three share an intent that is off and no worker. For approval the login item
            // decides; for unavailable, networkingQualified being false wins before the intent is
            // looked at; off passes both checks and ends at notRegistered.
            s.backgroundItem =
                presentation == P::approval ? BackgroundItemStatus::requiresApproval : BackgroundItemStatus::notRegistered;
            s.networkingQualified = presentation != P::unavailable;
            s.intent = AfterLoginIntent::at(0, false);
            s.worker = std::nullopt;
            break;
        case P::paused:
            s.intent = AfterLoginIntent::at(2, false);
            s.worker = persistentAccessPreviewWorker(Phase::paused, false);
            break;
        case P::starting: s.worker->phase = Phase::starting; break;
        case P::policy: s.worker->phase = Phase::waitingForPolicy; break;
        case P::network: s.worker->phase = Phase::networkUnavailable; break;
        // The intent moves on to 3 and off while the worker still reports revision 2 and on, so
        // the pause has no confirmation yet.
        case P::pausePending: s.intent = AfterLoginIntent::at(3, false); break;
        // The healthy worker can stay, because a storage failure is tested ahead of it.
        case P::storageFailure: s.problem = WorkerControlError::storageFailure; break;
        case P::unreachable:
            s.worker = std::nullopt;
            s.problem = WorkerControlError::unavailable;
            break;
        case P::backgroundDisabled:
            // The intent stays on; with it off, the same login item status would read as off.
            s.backgroundItem = BackgroundItemStatus::notRegistered;
            s.worker = std::nullopt;
            break;
    }
    return s;
}

}  // namespace

std::shared_ptr<PersistentAccessModel> PersistentAccessModel::preview(Presentation presentation,
                                                                      std::optional<LinkConnectivitySnapshot> network) {
    // No service state can stand for checking, which means that none was applied; the network
    // argument is then unused.
    if (presentation == Presentation::checking) return make(std::nullopt, runtime::Clock{}, nullptr);
    return withService(persistentAccessPreviewService(presentation, std::move(network)));
}

}  // namespace vantely
