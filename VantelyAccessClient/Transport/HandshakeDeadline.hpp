#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"

// The one way a handshake, start or measuring step is bounded in time: the
// host gateway's and the guest gateway's handshakes, the Screen Sharing probe,
// the paired and guest dials, the after-login worker's starts, the network
// benchmark's steps. The step races a timer; the time-out action (closing the
// step's stream) is what makes a step blocked in a read end at all. Whatever
// the step fails with once its time is up, the step timed out, with the error
// its caller names; a cancelled caller always ends with TaskCancelled.
//
//     Bytes banner = co_await withHandshakeDeadline(clock, 8, [stream] { stream.close(); },
//                                                   stream.receiveExactly(12));

namespace vantely {

namespace handshake_detail {

/// The timer's side of the race: sleeps until the deadline, calls the
/// time-out action and fails with `timeoutError`. Cancelled, it ends with the
/// sleep's cancellation and calls nothing.
template <class T>
runtime::asio::awaitable<T> expireAt(runtime::Clock clock, runtime::ContinuousInstant deadline,
                                     std::exception_ptr timeoutError, std::function<void()> onTimeout) {
    auto sleeping = clock.sleep(deadline - clock.now());
    co_await std::move(sleeping);
    onTimeout();
    std::rethrow_exception(timeoutError);
}

/// Whether the clock has reached the deadline.
bool isDue(const runtime::Clock& clock, runtime::ContinuousInstant deadline);

/// What leaves a race that produced no timely value: TaskCancelled for a
/// cancelled caller, `timeoutError` at or after the deadline or without an
/// error of the operation's, else `error`.
[[noreturn]] void throwRaceFailure(const runtime::CancellationToken& caller, bool due, std::exception_ptr error,
                                   std::exception_ptr timeoutError);

/// The host clock's continuous half: its instants and its sleeps.
runtime::Clock continuousClock(HostAccessClock clock);

}  // namespace handshake_detail

/// Runs `operation` until `deadline` on `clock`. Its value when it arrives
/// before the deadline (the timer is cancelled and the action not called).
/// Otherwise, after calling `onTimeout` (callable from any thread, more than
/// once; a cancelled caller has it called at once): TaskCancelled when the
/// caller is cancelled; `timeoutError` when the value came late or the
/// deadline has passed; else the operation's own error. Both sides have ended
/// when this returns.
template <class T>
runtime::asio::awaitable<T> raceDeadline(runtime::Clock clock, runtime::ContinuousInstant deadline,
                                         std::exception_ptr timeoutError, std::function<void()> onTimeout,
                                         runtime::asio::awaitable<T> operation) {
    auto caller = co_await runtime::currentCancellation();
    const runtime::CancellationRegistration cancelling = caller.onCancel(onTimeout);
    std::vector<runtime::asio::awaitable<T>> contenders;
    contenders.push_back(std::move(operation));
    contenders.push_back(handshake_detail::expireAt<T>(clock, deadline, timeoutError, onTimeout));
    std::exception_ptr error;
    try {
        auto racing = runtime::race(std::move(contenders));
        if constexpr (std::is_void_v<T>) {
            co_await std::move(racing);
            if (!handshake_detail::isDue(clock, deadline) && !caller.isCancelled()) co_return;
        } else {
            T value = co_await std::move(racing);
            if (!handshake_detail::isDue(clock, deadline) && !caller.isCancelled()) co_return value;
        }
    } catch (...) {
        error = std::current_exception();
    }
    onTimeout();
    handshake_detail::throwRaceFailure(caller, handshake_detail::isDue(clock, deadline), error, timeoutError);
}

/// raceDeadline on the host clock, timing out with handshakeTimedOut.
template <class T>
runtime::asio::awaitable<T> raceHandshakeDeadline(HostAccessClock clock, runtime::ContinuousInstant deadline,
                                                  std::function<void()> onTimeout,
                                                  runtime::asio::awaitable<T> operation) {
    return raceDeadline(handshake_detail::continuousClock(std::move(clock)), deadline,
                        std::make_exception_ptr(GatewayFailure(GatewayError::handshakeTimedOut)),
                        std::move(onTimeout), std::move(operation));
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
