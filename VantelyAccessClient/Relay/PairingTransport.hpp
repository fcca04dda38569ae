#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

// The client of the service's pairing endpoint: each pairing step is one
// PairingCommand POSTed as canonical JSON to "<origin>/v1/pairing" and
// answered by one PairingReply. Redirects are never followed (the HTTP
// client follows none), so a redirect is just a status other than 200.
//
// send() fails with:
// - PairingError::capacity: a command over 65536 bytes (nothing is sent),
//   or a reply body over 262144 bytes;
// - PairingError::unavailable: a status other than 200, or a declared
//   length over 262144 bytes;
// - the PairingError of a `failure` reply;
// - the decoder's own error for a body that is no PairingReply;
// - the connection's, TLS's or the timeout's own error (net::http::HTTPError),
//   or TaskCancelled, unchanged.
// Each call is recorded as a `pairingRequest` diagnostics span with the HTTP
// status when one came. Calls may overlap; nothing is retried.

namespace vantely {

struct PairingTransport {
    using Send = std::function<runtime::asio::awaitable<PairingReply>(PairingCommand)>;

    static constexpr std::size_t maximumCommandBytes = 65536;
    static constexpr std::size_t maximumReplyBytes = 262144;

    /// Posts one command; holds the origin and the HTTP client it posts with.
    Send send;

    /// The transport of the service at `origin`: "https" to the service's own
    /// configured host (ProcessServiceSettings.hpp) on the default port, or, when
    /// `allowLocalHTTP`, "http" to a loopback host on any port; never a user,
    /// password, query or fragment, and no path but "/". Anything else throws
    /// PairingFailure(PairingError::invalidLink). Its requests run on
    /// `executor` and time out on `clock`.
    static PairingTransport live(const URL& origin, bool allowLocalHTTP, runtime::asio::any_io_executor executor,
                                 runtime::Clock clock = runtime::Clock::continuous());
};

}  // namespace vantely
