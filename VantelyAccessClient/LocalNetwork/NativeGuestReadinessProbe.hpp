#pragma once

#include <cstdint>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"

namespace vantely {

/// Asks the Screen Sharing server, in a short RFB exchange, whether it offers
/// the security type through which the local user consents to a guest. It
/// reads the banner, answers with the profile's version line, reads the
/// security-type list and closes the connection without choosing a type.
/// Every call starts the prepared connection itself and closes its stream
/// before it returns, on every path; nothing is kept between calls.
///
/// Failures: TaskCancelled; GatewayError handshakeTimedOut (8 s, the stream
/// closed), closed or adapterViolation (the stream's), nativeUnavailable (a
/// banner that is no RFB 3.x banner, with nothing written; an empty type
/// list); a send's own failure.
struct NativeGuestReadinessProbe {
    static constexpr std::int64_t limitSeconds = 8;
    /// The security type in which the server asks the local user to accept a guest.
    static constexpr std::uint8_t guestConsentSecurityType = 32;

    /// Whether the server's security-type list contains the guest consent type.
    static runtime::asio::awaitable<bool> guestConsentOffered(PreparedNativeScreenSharing prepared,
                                                              HostAccessClock clock, bool enhancedQualified);
    /// guestConsentOffered, failing with nativeUnavailable when the type is absent.
    static runtime::asio::awaitable<void> requireGuestConsent(PreparedNativeScreenSharing prepared,
                                                              HostAccessClock clock, bool enhancedQualified);
    /// The server's security-type list after the version lines (RFC 6143
    /// 7.1.2): a count and that many types; nativeUnavailable when empty.
    static runtime::asio::awaitable<Bytes> readSecurityTypes(GatewayByteStream server);
    /// The exchange itself, without deadline or closing; the bounded calls above run it.
    static runtime::asio::awaitable<bool> readSecurityOffer(PreparedNativeScreenSharing prepared,
                                                            bool enhancedQualified);
};

}  // namespace vantely
