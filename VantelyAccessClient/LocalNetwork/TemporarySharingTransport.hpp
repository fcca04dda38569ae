#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

// The client of the service's sharing endpoint: a host publishes, and anyone
// inspects, a temporary share's invitation there, and the host withdraws it.
// Each command is POSTed as canonical JSON to "<base>/v1/sharing" and
// answered by one TemporarySharingReply. Redirects are never followed (the
// HTTP client follows none), so a redirect is just a status other than 200.
//
// send() fails with:
// - PairingError::capacity: a command over 65536 bytes (nothing is sent),
//   or a reply body over 262144 bytes;
// - PairingError::unavailable: a status other than 200, or a declared
//   length over 262144 bytes (no byte of the body is read);
// - the PairingError of a `failure` reply;
// - the decoder's own error for a body that is no TemporarySharingReply;
// - the connection's, TLS's or the timeout's own error (net::http::HTTPError),
//   or TaskCancelled, unchanged.
// Each call is recorded as a `temporaryRequest` diagnostics span with the
// HTTP status when one came. Calls may overlap; nothing is retried.

namespace vantely {

struct TemporarySharingTransport {
    using Send = std::function<runtime::asio::awaitable<TemporarySharingReply>(TemporarySharingCommand)>;

    static constexpr std::size_t maximumCommandBytes = TemporarySharingCommand::maximumMessageBytes;
    static constexpr std::size_t maximumReplyBytes = TemporarySharingReply::maximumMessageBytes;

    /// Posts one command; holds the base URL and the HTTP client it posts with.
    Send send;

    /// The transport of the service at `serviceURL`, accepted as the pairing
    /// transport accepts its origin (PairingError::invalidLink otherwise).
    /// Its requests run on `executor` and time out on `clock`.
    static TemporarySharingTransport live(const URL& serviceURL, bool allowLocalHTTP,
                                          runtime::asio::any_io_executor executor,
                                          runtime::Clock clock = runtime::Clock::continuous());
};

}  // namespace vantely
