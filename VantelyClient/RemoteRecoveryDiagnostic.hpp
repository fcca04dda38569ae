#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"

namespace vantely {

/// One step of the recovery of a remote-desktop connection: the stage
/// reached, what started the recovery, the connection it concerns, the
/// attempt's identifier and number, the connection replacing it once known,
/// and the delay before the attempt. Equal when every field is equal, the
/// delay compared as a floating-point number. It has no encoding.
class RemoteRecoveryDiagnostic {
public:
    /// Read from text by exact case name (caseNamed), so "Scheduled" is none.
    VANTELY_NESTED_ENUM(Stage, scheduled, waitStarted, waitCancelled, requested, previewReady, transitionReady,
                        teardownComplete, connectionAdmitted, presentationRestored, failed, cancelled, feedbackShown,
                        exhausted);
    VANTELY_NESTED_ENUM(Trigger, transientFailure, controlUnavailable, explicitRetry, foregroundInterruption,
                        standardFallback, deviceLock);

    RemoteRecoveryDiagnostic(Stage stage, Trigger trigger, RemoteConnectionID connectionID,
                             std::optional<UUID> attemptID, std::optional<RemoteConnectionID> replacementID,
                             std::int64_t attempt, double delaySeconds)
        : stage_(stage),
          trigger_(trigger),
          connectionID_(connectionID),
          attemptID_(attemptID),
          replacementID_(replacementID),
          attempt_(attempt),
          delaySeconds_(delaySeconds) {}

    /// A copy at `stage`; the replacement is the one given, else the copy
    /// keeps its own.
    RemoteRecoveryDiagnostic advanced(Stage stage,
                                      std::optional<RemoteConnectionID> replacementID = std::nullopt) const {
        auto copy = *this;
        copy.stage_ = stage;
        if (replacementID) copy.replacementID_ = replacementID;
        return copy;
    }

    Stage stage() const { return stage_; }
    Trigger trigger() const { return trigger_; }
    const RemoteConnectionID& connectionID() const { return connectionID_; }
    const std::optional<UUID>& attemptID() const { return attemptID_; }
    const std::optional<RemoteConnectionID>& replacementID() const { return replacementID_; }
    std::int64_t attempt() const { return attempt_; }
    double delaySeconds() const { return delaySeconds_; }

    friend bool operator==(const RemoteRecoveryDiagnostic&, const RemoteRecoveryDiagnostic&) = default;

private:
    Stage stage_;
    Trigger trigger_;
    RemoteConnectionID connectionID_;
    std::optional<UUID> attemptID_;
    std::optional<RemoteConnectionID> replacementID_;
    std::int64_t attempt_;
    double delaySeconds_;
};

}  // namespace vantely
