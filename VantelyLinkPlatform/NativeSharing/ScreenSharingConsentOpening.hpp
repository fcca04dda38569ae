#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFront.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFrontLink.hpp"

// The consent front's opening task: it relays the server's opening to the
// client until it can tell whether the client takes the consent path. It
// hands over to the upstream the moment the opening is anything but a list
// of security types it can extend, or a client that chose another type.
// For a client that chose guest consent it plays the server's side, asks the
// local user and splices the client to a fresh, logged-in upstream; any
// failure on that path gives the client a failed SecurityResult.

namespace vantely {

/// Runs the opening over `link`, whose first upstream is `upstream`
/// (started). Ends the link itself on every failure; returns once the link
/// is transparent or ended; cancelling it (the link's close) ends it.
runtime::asio::awaitable<void> runScreenSharingConsentOpening(std::shared_ptr<ScreenSharingConsentFrontLink> link,
                                                              GatewayByteStream upstream,
                                                              ScreenSharingConsentFrontServices services);

}  // namespace vantely
