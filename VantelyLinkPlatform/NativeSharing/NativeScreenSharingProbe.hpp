#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"

// The machine's Screen Sharing server is the user's VNC server on
// 127.0.0.1:5900 with this program's consent front inside every connection
// to it. The probe tells whether anything answers there with an RFB banner;
// its static checks tell whether the process that accepted one exact
// connection of ours is a known VNC server of this user, installed by the
// system, and whether this build may offer guest sharing.

namespace vantely {

struct NativeScreenSharingProbe {
    static constexpr std::uint16_t defaultPort = 5900;

    std::uint16_t port = defaultPort;
    /// Seconds allowed for connecting and reading the banner.
    double timeout = 3.0;

    /// Connects to 127.0.0.1:port without any check and waits up to
    /// `timeout` for a valid 12-byte RFB banner: listenerDetected;
    /// notDetected for a refused connection; unverified for anything else
    /// (another connection error, no or an invalid banner, the time-out, a
    /// cancelled task). Never fails; records a nativeBanner span.
    runtime::asio::awaitable<NativeScreenSharingStatus> check() const;

    /// The consent-capable server is this program's own front: always true.
    static bool isBinaryQualified();
    /// Guest sharing: the build's beta flag.
    static bool guestSharingQualified();
    /// The front never offers the enhanced guest profile: always false.
    static bool enhancedGuestQualified();

    /// The service checks, on the connected loopback socket `connectedSocket`
    /// (ours, to 127.0.0.1:5900): the process holding its server end must be
    /// a running, system-installed, known VNC server of this user. Blocks
    /// for up to about 2 s while the server end cannot be identified yet
    /// (not accepted, or /proc and netlink unreadable), retrying 0.05 s
    /// apart. Throws NativeScreenSharingVerificationFailure; each failure is
    /// recorded by its step's span (nativeReservation, nativeIdentity).
    static void validateService(int connectedSocket);
};

/// The bytes of a digest as two lowercase hexadecimal digits each.
std::vector<std::string> hexComponents(const crypto::Digest& digest);

}  // namespace vantely
