#pragma once

#include <chrono>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"

// The consent front: a small RFB layer (RFC 6143 7.1 to 7.3) inside a
// connection to the user's VNC server, which itself never offers the guest
// consent security type 32. It relays the server's opening unchanged, adds
// 32 to the server's list when it can let a consenting guest through, and
// for a client that chooses 32 plays the server's side of that type: it
// asks the installed prompt, then opens a fresh checked connection to the
// server, authenticates it itself (None, or VncAuth with the user's VNC
// password) and splices the client to it. Every other path is transparent:
// the stream's receive and send go straight to the server's.

namespace vantely {

struct ScreenSharingConsentFrontServices {
    /// A fresh checked connection to the server, not started.
    std::function<PreparedNativeScreenSharing()> openUpstream;
    /// The consent settings in force when asked.
    std::function<ScreenSharingConsentSettings()> settings;
    /// The clock of the prompt's 120 s deadline.
    HostAccessClock clock;
    /// Where the front's own opening task runs.
    runtime::asio::any_io_executor executor;
};

struct ScreenSharingConsentFront {
    /// How long the local user has to answer: the gateway's consent limit.
    static constexpr std::chrono::seconds promptLimit{120};

    /// `upstream` (not started) behind the front: the result's start starts
    /// both, its stream speaks to the client. Close closes everything and
    /// withdraws an open prompt. The opening is bounded by the client's and
    /// the server's own deadlines; no client is told "accepted" without a
    /// desktop behind it.
    static PreparedNativeScreenSharing wrap(PreparedNativeScreenSharing upstream,
                                            ScreenSharingConsentFrontServices services);
};

}  // namespace vantely
