#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"

// The one way a handshake or start step is bounded in time: the host
// gateway's and the guest gateway's handshakes, the Screen Sharing probe, the
// paired and guest dials, the after-login worker's starts. The step races a
// timer; the time-out action (closing the step's stream) is what makes a step
// blocked in a read end at all. Whatever the step fails with once its time is
// up, the handshake timed out; a cancelled caller always ends with
// TaskCancelled.
//
//     Bytes banner = co_await withHandshakeDeadline(clock, 8, [stream] { stream.close(); },
//                                                   stream.receiveExactly(12));

namespace vantely {

namespace handshake_detail {

/// The timer's side of the race: sleeps until the deadline, calls the
/// time-out action and fails with handshakeTimedOut. Cancelled, it ends with
/// the sleep's cancellation and calls nothing.
template <class T>
runtime::asio::awaitable<T> expireAt(HostAccessClock clock, runtime::ContinuousInstant deadline,
                                     std::function<void()> onTimeout) {
    auto sleeping = clock.sleepUntil(deadline);
    co_await std::move(sleeping);
    onTimeout();
    throw GatewayFailure(GatewayError::handshakeTimedOut);
}

/// Whether the clock has reached the deadline.
bool isDue(const HostAccessClock& clock, runtime::ContinuousInstant deadline);

/// What leaves a race that produced no timely value: TaskCancelled for a
/// cancelled caller, handshakeTimedOut at or after the deadline, else `error`
/// (handshakeTimedOut when there is none).
[[noreturn]] void throwRaceFailure(const runtime::CancellationToken& caller, bool due, std::exception_ptr error);

}  // namespace handshake_detail

/// Runs `operation` until `deadline` on `clock`. Its value when it arrives
/// before the deadline (the timer is cancelled and the action not called).
/// Otherwise, after calling `onTimeout` (callable from any thread, more than
/// once): TaskCancelled when the caller is cancelled; handshakeTimedOut when
/// the value came late or the deadline has passed; else the operation's own
/// error. Both sides have ended when this returns.
template <class T>
runtime::asio::awaitable<T> raceHandshakeDeadline(HostAccessClock clock, runtime::ContinuousInstant deadline,
                                                  std::function<void()> onTimeout,
                                                  runtime::asio::awaitable<T> operation) {
    auto caller = co_await runtime::currentCancellation();
    std::vector<runtime::asio::awaitable<T>> contenders;
    contenders.push_back(std::move(operation));
    contenders.push_back(handshake_detail::expireAt<T>(clock, deadline, onTimeout));
    std::exception_ptr error;
    try {
        auto racing = runtime::race(std::move(contenders));
        if constexpr (std::is_void_v<T>) {
            co_await std::move(racing);
            if (!handshake_detail::isDue(clock, deadline)) co_return;
        } else {
            T value = co_await std::move(racing);
            if (!handshake_detail::isDue(clock, deadline)) co_return value;
        }
    } catch (...) {
        error = std::current_exception();
    }
    onTimeout();
    handshake_detail::throwRaceFailure(caller, handshake_detail::isDue(clock, deadline), error);
}

/// raceHandshakeDeadline with a deadline `seconds` whole seconds after the
/// clock's current instant.
template <class T>
runtime::asio::awaitable<T> withHandshakeDeadline(HostAccessClock clock, std::int64_t seconds,
                                                  std::function<void()> onTimeout,
                                                  runtime::asio::awaitable<T> operation) {
    const runtime::ContinuousInstant deadline = clock.read().instant + std::chrono::seconds(seconds);
    return raceHandshakeDeadline(std::move(clock), deadline, std::move(onTimeout), std::move(operation));
}

}  // namespace vantely
