#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessClient/Records/RouteAttemptDiagnostics.hpp"

namespace vantely {

/// Brackets one road tried towards a host (the local network, one direct
/// candidate, the adaptive tunnel): beginning records a `started` route
/// attempt event, finishing records how it ended with the elapsed time and
/// the classified error. A plain value; the caller finishes it once.
struct RouteAttemptSpan {
    using Recorder = std::function<void(const AccessDiagnosticEvent&)>;
    using Now = std::function<runtime::ContinuousInstant()>;

    UUID id;
    runtime::ContinuousInstant began;
    RouteAttemptDiagnostics::Transport transport = RouteAttemptDiagnostics::Transport::adaptive;
    std::optional<std::int64_t> candidateIndex;
    /// Where both events go; the process-wide recorder unless one is given.
    Recorder record;
    /// The continuous clock, or a virtual one in tests.
    Now now;

    /// A new span with a fresh random id; its start event is already recorded.
    static RouteAttemptSpan begin(RouteAttemptDiagnostics::Transport transport,
                                  std::optional<std::int64_t> candidateIndex = std::nullopt,
                                  Recorder record = nullptr, Now now = nullptr);

    /// Records the end event: selected → succeeded, superseded and cancelled
    /// → cancelled, timedOut and failed → failed, whatever the error; the
    /// error only fills the failure class and the system domain and code.
    /// Finishing twice records twice.
    void finish(RouteAttemptDiagnostics::End end, const std::exception_ptr& error = nullptr) const;
};

}  // namespace vantely
