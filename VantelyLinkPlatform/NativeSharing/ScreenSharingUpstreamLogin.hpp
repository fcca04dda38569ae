#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// How the consent front reads RFB version lines (RFC 6143 7.1.1), and the
// front's own login to a fresh connection to the user's VNC server once the
// local user accepted a guest: version 3.8, security None when the server
// lists it, else VncAuth (RFC 6143 7.2.2) with the user's VNC password.

namespace vantely {

struct ScreenSharingRFBVersion {
    /// The minor version of a valid "RFB 003.ddd\n" line; nothing for any
    /// other line or major version.
    static std::optional<unsigned> minorOf(ByteView line);
    /// From 3.7 on, security types come as a list the server's client chooses from.
    static constexpr unsigned firstListedMinor = 7;
    /// From 3.8 on, a failed SecurityResult carries a reason.
    static constexpr unsigned firstReasonMinor = 8;
};

/// Logs in on `upstream` (started, fresh) up to a successful SecurityResult,
/// writing under `permit()`. Fails with GatewayError::nativeUnavailable when
/// the server speaks below 3.8, offers neither None nor a VncAuth the
/// password file can answer, or refuses; with the stream's failures
/// otherwise. The password never leaves this function.
runtime::asio::awaitable<void> logInToScreenSharingServer(GatewayByteStream upstream,
                                                          std::function<GatewayWritePermit()> permit,
                                                          std::string passwordFile);

}  // namespace vantely
