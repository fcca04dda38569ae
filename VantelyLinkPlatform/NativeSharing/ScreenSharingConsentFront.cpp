#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFront.hpp"

#include <memory>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFrontLink.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentOpening.hpp"

namespace vantely {

PreparedNativeScreenSharing ScreenSharingConsentFront::wrap(PreparedNativeScreenSharing upstream,
                                                            ScreenSharingConsentFrontServices services) {
    auto opened = std::make_shared<ScreenSharingConsentFrontLink>(upstream.stream);
    // The opening task holds the link while it runs; the user's closures hold
    // it through this handle, so letting go of them all closes the front, as
    // letting go of a connection closes it.
    std::shared_ptr<ScreenSharingConsentFrontLink> link(opened.get(), [opened](ScreenSharingConsentFrontLink*) {
        opened->close();
    });
    GatewayByteStream stream;
    stream.receive = [link](std::size_t maximumLength) { return link->receive(maximumLength); };
    stream.send = [link](Bytes bytes, GatewayWritePermit permit) {
        return link->send(std::move(bytes), std::move(permit));
    };
    stream.close = [link] { link->close(); };
    stream.setAuthorizationDeadline = [link](runtime::ContinuousInstant deadline) {
        link->setAuthorizationDeadline(deadline);
    };
    // The client speaks to a loopback server through the front, whatever road
    // the upstream's bytes take.
    stream.connectionPath = [] { return std::optional<GatewayConnectionPath>(); };
    stream.transportSnapshot = [link] { return link->transportSnapshot(); };
    // Transparent once the opening is over: the server's leg decides how much a chunk carries.
    stream.chunkLimit = upstream.stream.chunkLimit;

    auto start = [link, upstream = std::move(upstream), services = std::move(services)] {
        if (!link->claimStart()) return;
        upstream.start();
        link->holdOpening(
            runtime::spawn(services.executor,
                           runScreenSharingConsentOpening(link->shared_from_this(), upstream.stream, services)));
    };
    return PreparedNativeScreenSharing{std::move(stream), std::move(start)};
}

}  // namespace vantely
