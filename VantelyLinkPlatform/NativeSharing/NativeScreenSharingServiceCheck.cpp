/*
 * Runs the checks on one connected socket in two stages, each recorded by its own span:
 * reservation yields a server end, and identity judges that same value. A failing step throws out
 * of its stage, so no identity span begins after a failed reservation, and the executable is
 * examined only once the uids match.
 */
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"

#include <unistd.h>

#include <exception>
#include <thread>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/ScreenSharing/ServerEnd.hpp"
#include "Platform/ScreenSharing/SystemInstalled.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeServiceSteps.hpp"

namespace vantely {

namespace {

using ServiceCheckStage = AccessDiagnosticEvent::Stage;

/// Runs `step`; a failure finishes `span` with it before passing on.
template <class Step>
auto withinServiceSpan(const AccessDiagnosticSpan& span, Step step) {
    try {
        auto result = step();
        span.finish();
        return result;
    } catch (...) {
        span.finish(std::current_exception());
        throw;
    }
}

}  // namespace

void NativeScreenSharingProbe::validateService(int connectedSocket) {
    AccessDiagnosticSpan reservation(ServiceCheckStage::nativeReservation);
    screensharing::ServerEnd server = withinServiceSpan(reservation, [&] {
        native_service::checkLoopbackEndpoint(native_service::localAddressOf(connectedSocket),
                                              native_service::peerAddressOf(connectedSocket), defaultPort);
        screensharing::ServerEnd reserved = native_service::reserveServerEnd(
            [&] { return screensharing::serverEndOf(connectedSocket); }, [] { return runtime::ContinuousClock::now(); },
            [](runtime::ContinuousClock::duration pause) { std::this_thread::sleep_for(pause); });
        // Stands outside the retried lookup, so a program that is not a known server is refused at
        // once.
        native_service::checkKnownServer(reserved);
        return reserved;
    });
    AccessDiagnosticSpan identity(ServiceCheckStage::nativeIdentity);
    withinServiceSpan(identity, [&] {
        native_service::checkServerIdentity(server, ::geteuid());
        native_service::checkServerExecutable(server, screensharing::isSystemInstalled);
        // withinServiceSpan keeps the step's result in a variable, which a void step could not
        // fill; the value itself goes unused.
        return true;
    });
}

}  // namespace vantely
