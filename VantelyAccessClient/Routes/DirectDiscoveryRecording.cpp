/*
 * Wraps what a direct route resolution found in a route attempt event and records it, leaving the
 * attempt's optional fields empty because the findings concern the resolution as a whole.
 */
#include "VantelyAccessClient/Routes/DirectDiscoveryRecording.hpp"

#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

namespace vantely {

void recordDirectDiscovery(const DirectRouteDiscoveryDiagnostics& diagnostics) {
    using Event = AccessDiagnosticEvent;
    Event::Details details;
    details.routeAttempt = RouteAttemptDiagnostics{RouteAttemptDiagnostics::Transport::mappedTCP, std::nullopt,
                                                   std::nullopt};
    details.directDiscovery = diagnostics;
    AccessDiagnostics::record(
        Event::make(UUID::random(), Event::Stage::routeAttempt, Event::Outcome::changed, nullptr, std::move(details)));
}

}  // namespace vantely
