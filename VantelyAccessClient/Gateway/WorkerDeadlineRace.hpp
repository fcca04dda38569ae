#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/HostAccessClock.hpp"

namespace vantely {

/// Runs `operation` against `deadline` on `clock`. Returns when it succeeded
/// before the deadline; fails with GatewayError::handshakeTimedOut when the
/// deadline came first or the operation finished at or after it, and with the
/// operation's own error otherwise. `onFailure` runs as soon as a failure is
/// seen, before the losing side is cancelled and awaited: it closes what the
/// operation may be stuck on.
runtime::asio::awaitable<void> raceDeadline(runtime::asio::awaitable<void> operation,
                                            runtime::ContinuousInstant deadline, HostAccessClock clock,
                                            std::function<void()> onFailure);

}  // namespace vantely
