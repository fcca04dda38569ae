#pragma once

#include <cstdint>
#include <exception>

#include "Platform/Runtime/ContinuousClock.hpp"

// How the long-lived reconnecting loops behave after a failure: whether it is
// worth another try at all, and how long to wait before it.
//
//     std::int64_t attempt = 0;
//     for (;;) {
//         try { co_await connect(); attempt = 0; ... }
//         catch (...) {
//             if (!shouldRetryConnection(std::current_exception())) throw;
//         }
//         co_await clock.sleep(nextReconnectDelay(attempt, drawReconnectJitter()));
//     }

namespace vantely {

/// The longest wait between attempts.
inline constexpr std::chrono::seconds longestReconnectDelay{30};

/// Base 1, 2, 4, 8, 16, then 30 seconds for an attempt counter of 0, 1, 2, 3,
/// 4, then 5 or more, times the jitter factor (kept within 0.5...1.5; NaN
/// counts as 0.5), capped at 30 seconds. Advances the counter, which never
/// goes above 5.
runtime::ContinuousClock::duration nextReconnectDelay(std::int64_t& attempt, double jitter);

/// A factor drawn uniformly from 0.5...1.5 (both ends included) with 53-bit
/// resolution from the system's random source.
double drawReconnectJitter();

/// Whether another attempt makes sense after `error`: not after cancellation,
/// a TLS failure, a refused certificate or credential, or any failure of the
/// system's own vocabularies other than the passing ones (PairingError
/// unavailable and capacity; PeerTLSError closed, capacity, unavailable and
/// timedOut); yes after system, name-resolution and other URL-loading errors.
/// Its TLS rule is for the channels between devices; connections to the
/// service are judged by shouldRetryServiceConnection.
bool shouldRetryConnection(const std::exception_ptr& error);

/// The same judgment for a connection to the service (control and relay
/// sockets, source observations, rendezvous and pairing posts). A service
/// that restarts or crashes, or a proxy in front of it that drops idle
/// connections, ends them without TLS's close_notify, resets or refuses them
/// for a while, or refuses the upgrade (502, 503): every error of the
/// network, TLS, HTTP and WebSocket layers is retried, except a server
/// certificate that verification refused and the URL-loading errors of
/// certificates and credentials. The system's own vocabularies are judged as
/// above, so the service refusing this device (PairingError::unauthorized,
/// which a relay's 4003 close becomes) ends the loop.
bool shouldRetryServiceConnection(const std::exception_ptr& error);

}  // namespace vantely
