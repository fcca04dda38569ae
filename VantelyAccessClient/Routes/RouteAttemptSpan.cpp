/*
 * Records a pair of diagnostics events around one connection attempt, both under the same id.
 * begin fills in the recorder and clock, emits the started event and returns the span; finish
 * reuses the stored values to emit the closing event. The span keeps no finished flag, so calling
 * finish once is up to the holder.
 */
#include "VantelyAccessClient/Routes/RouteAttemptSpan.hpp"

#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

namespace vantely {

using Event = AccessDiagnosticEvent;
using End = RouteAttemptDiagnostics::End;

namespace {

Event::Outcome outcomeOf(End end) {
    switch (end) {
    case End::selected: return Event::Outcome::succeeded;
    case End::superseded:
    case End::cancelled: return Event::Outcome::cancelled;
    // A time limit counts as a failure, not as a cancellation.
    case End::timedOut:
    case End::failed: break;
    }
    return Event::Outcome::failed;
}

}  // namespace

RouteAttemptSpan RouteAttemptSpan::begin(RouteAttemptDiagnostics::Transport transport,
                                         std::optional<std::int64_t> candidateIndex, Recorder record, Now now) {
    if (!record) record = &AccessDiagnostics::record;
    if (!now) now = &runtime::ContinuousClock::now;
    // Braced initialisers run left to right, so now() is called before the last one moves the
    // function away.
    RouteAttemptSpan span{UUID::random(), now(), transport, candidateIndex, std::move(record), std::move(now)};
    Event::Details details;
    details.routeAttempt = RouteAttemptDiagnostics{transport, candidateIndex, std::nullopt};
    span.record(Event::make(span.id, Event::Stage::routeAttempt, Event::Outcome::started, nullptr, std::move(details)));
    return span;
}

void RouteAttemptSpan::finish(End end, const std::exception_ptr& error) const {
    Event::Details details;
    details.routeAttempt = RouteAttemptDiagnostics{transport, candidateIndex, end};
    details.elapsedMilliseconds = AccessDiagnosticSpan::clampedMilliseconds(now() - began);
    // The outcome follows the end alone; the error only fills its own fields.
    record(Event::make(id, Event::Stage::routeAttempt, outcomeOf(end), error, std::move(details)));
}

}  // namespace vantely
