#pragma once

#include <exception>
#include <functional>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"

namespace vantely {

/// Runs one timed step of a benchmark end: `operation` against a timer of
/// `limit` on `clock`. When the timer wins, or the operation fails, or the
/// caller is cancelled, `cancel` (closing what the step opened) runs and the
/// race fails: TaskCancelled for a cancelled caller, timedOut once the
/// deadline has passed (a late value is dropped), else the operation's own
/// error. Both sides have ended when it returns, so the caller may read what
/// the operation left behind.
template <class T>
runtime::asio::awaitable<T> raceWithDeadline(runtime::Clock clock, runtime::Clock::duration limit,
                                             std::function<void()> cancel, runtime::asio::awaitable<T> operation) {
    const runtime::ContinuousInstant deadline = clock.now() + limit;
    return raceDeadline(std::move(clock), deadline,
                        std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::timedOut)),
                        std::move(cancel), std::move(operation));
}

}  // namespace vantely
