#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFront.hpp"

namespace vantely {
namespace {

/// A checked connection to the server on 5900, without the front.
PreparedNativeScreenSharing checkedServerConnection() {
    return LoopbackRFBConnection::checkedUpstream(NativeScreenSharingProbe::defaultPort,
                                                  [](int socket) { NativeScreenSharingProbe::validateService(socket); });
}

}  // namespace

NativeScreenSharingConnector LoopbackRFBConnection::connector() {
    return {[] {
        ScreenSharingConsentFrontServices services{checkedServerConnection, ScreenSharingConsent::installed,
                                                   HostAccessClock::live(), traversalExecutor()};
        return ScreenSharingConsentFront::wrap(checkedServerConnection(), std::move(services));
    }};
}

// The consent-capable server is the front itself, so a qualified connection
// needs no check beyond the service checks.
NativeScreenSharingConnector LoopbackRFBConnection::qualifiedConnector() { return connector(); }

}  // namespace vantely
