/*
 * Times one protocol step and reports it as two events that share a random ID: started on
 * construction, and the outcome when finish is called. The sink generation read on construction
 * goes along with the finish. finish changes nothing in the span, so it must be called once per
 * span, as each call records another event.
 */
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

namespace vantely {

using Event = AccessDiagnosticEvent;

// start_ reads clock_, so clock_ must be declared before it in the class.
AccessDiagnosticSpan::AccessDiagnosticSpan(Event::Stage stage, runtime::Clock clock)
    : id_(UUID::random()),
      clock_(std::move(clock)),
      start_(clock_.now()),
      stage_(stage),
      sinkGeneration_(AccessDiagnostics::sinkGeneration()) {
    AccessDiagnostics::record(Event::make(id_, stage_, Event::Outcome::started));
}

std::int64_t AccessDiagnosticSpan::clampedMilliseconds(runtime::ContinuousClock::duration elapsed) {
    using namespace std::chrono;
    constexpr std::int64_t secondsPerDay = 86400;
    auto seconds = duration_cast<std::chrono::seconds>(elapsed);
    auto fraction = duration_cast<milliseconds>(elapsed - seconds);
    // Seconds are capped before multiplying, so a huge duration cannot overflow. 1.5 s gives 1000
    // + 500 = 1500; two days and 0.25 s give 86,400,250, which the clamp cuts to 86,400,000.
    std::int64_t total = std::min<std::int64_t>(seconds.count(), secondsPerDay) * 1000 + fraction.count();
    return std::clamp<std::int64_t>(total, 0, Event::maximumElapsedMilliseconds);
}

void AccessDiagnosticSpan::finish(const std::exception_ptr& error, std::optional<std::int64_t> httpStatus) const {
    // Cancellation is told apart from failure here, yet the event still carries a failure class,
    // because make receives the error too.
    Event::Outcome outcome = !error                               ? Event::Outcome::succeeded
                             : runtime::isTaskCancellation(error) ? Event::Outcome::cancelled
                                                                  : Event::Outcome::failed;
    Event::Details details;
    details.httpStatus = httpStatus;
    details.elapsedMilliseconds = clampedMilliseconds(clock_.now() - start_);
    // A sink installed since the start never saw it: the finish alone would dangle there.
    AccessDiagnostics::recordFinish(Event::make(id_, stage_, outcome, error, std::move(details)), sinkGeneration_);
}

}  // namespace vantely
