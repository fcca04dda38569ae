#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What the after-login worker publishes of itself. The worker leaves the
/// last two fields absent; its process fills them in the copies it sends.
struct AfterLoginWorkerSnapshot {
    /// Coded as the case name, compared exactly (letter case included).
    ///  - stopped: not yet acting on an intent, or stopped for good;
    ///  - paused: the accepted intent is disabled;
    ///  - starting: a listener is being prepared or started now;
    ///  - available: a listener runs and peers are admitted;
    ///  - waitingForPolicy: the next attempt waits out its retry delay;
    ///  - networkUnavailable: enabled, but this process may not offer access;
    ///  - storageFailure: the intent could not be read, written or trusted,
    ///    or a pause was forced without storage.
    VANTELY_NESTED_ENUM(Phase, stopped, paused, starting, available, waitingForPolicy, networkUnavailable,
                        storageFailure)

    Phase phase = Phase::stopped;
    /// `enabled` of the last accepted intent.
    bool desiredEnabled = false;
    /// `revision` of the last accepted intent.
    std::uint64_t intentRevision = 0;
    /// Policy checks of the current activation's gateway; 0 unless available.
    std::uint64_t completedPolicyChecks = 0;
    std::optional<std::uint64_t> registrationPolicyRevision;
    std::optional<std::uint64_t> executableBuildNumber;

    friend bool operator==(const AfterLoginWorkerSnapshot&, const AfterLoginWorkerSnapshot&) = default;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("phase", &AfterLoginWorkerSnapshot::phase),
                          coding::field("desiredEnabled", &AfterLoginWorkerSnapshot::desiredEnabled),
                          coding::field("intentRevision", &AfterLoginWorkerSnapshot::intentRevision),
                          coding::field("completedPolicyChecks", &AfterLoginWorkerSnapshot::completedPolicyChecks),
                          coding::field("registrationPolicyRevision",
                                        &AfterLoginWorkerSnapshot::registrationPolicyRevision),
                          coding::field("executableBuildNumber", &AfterLoginWorkerSnapshot::executableBuildNumber)};
    }
};

}  // namespace vantely
