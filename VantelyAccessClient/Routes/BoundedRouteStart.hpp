#pragma once

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Routes/RouteAttempt.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// A route attempt's start held to its time limit. The start and a timer race
// to settle the result under one small lock, so exactly one of them decides:
// a start that returns at or after its deadline counts as late, and a timer
// that fires first closes the attempt's stream so the start fails promptly.
// Whatever the start fails with after that, the attempt timed out. Private to
// the route race.

namespace vantely::routes {

struct StartBound {
    /// The start or the timer has claimed the result.
    bool settled = false;
    /// The time limit decided the result.
    bool overdue = false;
};

using SharedStartBound = std::shared_ptr<runtime::LockedState<StartBound>>;

template <class Identity>
runtime::asio::awaitable<typename RouteAttempt<Identity>::Result> startBeforeDeadline(
    std::function<runtime::asio::awaitable<typename RouteAttempt<Identity>::Result>()> start, SharedStartBound bound,
    runtime::Clock clock, runtime::ContinuousInstant deadline) {
    auto starting = start();
    typename RouteAttempt<Identity>::Result result = co_await std::move(starting);
    bool late = bound->withLock([&](StartBound& state) {
        if (state.settled) return true;
        state.settled = true;
        state.overdue = clock.now() >= deadline;
        return state.overdue;
    });
    if (late) throw PeerTLSFailure(PeerTLSError::timedOut);
    co_return result;
}

template <class Identity>
runtime::asio::awaitable<typename RouteAttempt<Identity>::Result> expireAtDeadline(GatewayByteStream stream,
                                                                                   SharedStartBound bound,
                                                                                   runtime::Clock clock,
                                                                                   runtime::ContinuousInstant deadline) {
    auto sleeping = clock.sleep(deadline - clock.now());
    co_await std::move(sleeping);
    bool expired = bound->withLock([](StartBound& state) {
        if (state.settled) return false;
        state.settled = state.overdue = true;
        return true;
    });
    if (!expired) runtime::throwTaskCancellation();
    if (stream.close) stream.close();
    throw PeerTLSFailure(PeerTLSError::timedOut);
}

/// Runs the attempt's start within its time limit (without one, as it is).
/// Late: PeerTLSError::timedOut; otherwise the start's own result or error.
template <class Identity>
runtime::asio::awaitable<typename RouteAttempt<Identity>::Result> boundedRouteStart(RouteAttempt<Identity> attempt,
                                                                                   runtime::Clock clock) {
    using Result = typename RouteAttempt<Identity>::Result;
    if (!attempt.timeout) {
        auto starting = attempt.start();
        Result result = co_await std::move(starting);
        co_return result;
    }
    auto bound = std::make_shared<runtime::LockedState<StartBound>>();
    const runtime::ContinuousInstant deadline = clock.now() + *attempt.timeout;
    std::vector<runtime::asio::awaitable<Result>> contenders;
    contenders.push_back(startBeforeDeadline<Identity>(attempt.start, bound, clock, deadline));
    contenders.push_back(expireAtDeadline<Identity>(attempt.stream, bound, clock, deadline));
    std::exception_ptr error;
    try {
        auto racing = runtime::race(std::move(contenders));
        Result result = co_await std::move(racing);
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    if (bound->withLock([](const StartBound& state) { return state.overdue; }))
        throw PeerTLSFailure(PeerTLSError::timedOut);
    std::rethrow_exception(error);
}

}  // namespace vantely::routes
