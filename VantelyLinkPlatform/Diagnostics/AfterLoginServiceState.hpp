#pragma once

#include <optional>

#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Diagnostics/BackgroundItemStatus.hpp"

namespace vantely {

/// One inspection of persistent access, as the interface sees it: the login
/// item's registration, the stored intent, what the worker reported and the
/// inspection's problem. A plain value; the judgements below read only it.
struct AfterLoginServiceState {
    BackgroundItemStatus backgroundItem = BackgroundItemStatus::unknown;
    /// Whether persistent networking is qualified on this machine.
    bool networkingQualified = false;
    /// The stored intent; absent when it could not be read.
    std::optional<AfterLoginIntent> intent;
    /// What the worker reported; absent when it was not asked or did not answer.
    std::optional<AfterLoginWorkerSnapshot> worker;
    /// The failure of this inspection, if any.
    std::optional<WorkerControlError> problem;
    /// The worker's connectivity, as reported (not yet checked).
    std::optional<LinkConnectivitySnapshot> network;

    friend bool operator==(const AfterLoginServiceState&, const AfterLoginServiceState&) = default;

    /// The login item is enabled and the worker acts on exactly the stored
    /// intent: same revision, same enabled flag.
    bool workerMatchesIntent() const;

    /// The network the interface may show: none unless networking is
    /// qualified, nothing went wrong, the item is enabled, and the worker acts
    /// on the stored intent with a report that passes `validated()`. While
    /// the worker starts or is available, that report; otherwise its
    /// `stopped()` form, keeping an unavailable relay when the worker says
    /// its network is unavailable.
    std::optional<LinkConnectivitySnapshot> effectiveNetwork() const;

    /// The user paused persistent access and the system agrees: a disabled
    /// intent, and either no usable registration (not registered, awaiting
    /// approval, not found) or an enabled item whose worker confirms the
    /// pause at the intent's revision. An unknown item state is never paused.
    bool isPaused() const;
};

}  // namespace vantely
