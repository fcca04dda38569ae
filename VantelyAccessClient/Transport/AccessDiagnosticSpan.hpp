#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"

namespace vantely {

/// Brackets one protocol step: beginning records a `started` event, finishing
/// records the outcome with the elapsed time and the classified error. A
/// plain value that holds nothing; one never finished leaves only its start.
class AccessDiagnosticSpan {
public:
    /// Begins the step on the continuous clock (or `clock`, in tests) and
    /// records its `started` event with a new random attempt identifier.
    explicit AccessDiagnosticSpan(AccessDiagnosticEvent::Stage stage,
                                  runtime::Clock clock = runtime::Clock::continuous());

    const UUID& id() const { return id_; }
    runtime::ContinuousInstant start() const { return start_; }
    AccessDiagnosticEvent::Stage stage() const { return stage_; }

    /// Records the finishing event: succeeded without an error, cancelled for
    /// the task-cancellation error, failed otherwise; a sink installed after
    /// the start does not get it. Never fails; finishing twice records twice.
    void finish(const std::exception_ptr& error = nullptr, std::optional<std::int64_t> httpStatus = std::nullopt) const;

    /// Whole milliseconds of `elapsed`, truncated, clamped to 0...one day.
    static std::int64_t clampedMilliseconds(runtime::ContinuousClock::duration elapsed);

private:
    UUID id_;
    runtime::Clock clock_;
    runtime::ContinuousInstant start_;
    AccessDiagnosticEvent::Stage stage_;
    std::uint64_t sinkGeneration_;
};

}  // namespace vantely
