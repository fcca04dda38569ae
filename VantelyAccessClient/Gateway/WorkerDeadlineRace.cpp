/*
 * Runs an operation against a fixed instant and calls the same failure callback whether the
 * operation throws or the time runs out. The callback may run more than once, for instance when
 * the deadline's call makes the operation fail too, so it has to tolerate repetition.
 */
#include "VantelyAccessClient/Gateway/WorkerDeadlineRace.hpp"

#include <utility>
#include <vector>

#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

// The callback is held by reference to raceDeadline's parameter, so this coroutine must not
// outlive that frame.
asio::awaitable<void> failingWith(asio::awaitable<void> operation, const std::function<void()>& onFailure) {
    try {
        co_await std::move(operation);
    } catch (...) {
        onFailure();
        throw;
    }
}

asio::awaitable<void> failAtDeadline(HostAccessClock clock, runtime::ContinuousInstant deadline,
                               std::function<void()> onFailure) {
    auto sleeping = clock.sleepUntil(deadline);
    co_await std::move(sleeping);
    // Called before the throw, so the callback has run by the time the race learns of the timeout.
    onFailure();
    throw GatewayFailure(GatewayError::handshakeTimedOut);
}

}  // namespace

asio::awaitable<void> raceDeadline(asio::awaitable<void> operation, runtime::ContinuousInstant deadline,
                                   HostAccessClock clock, std::function<void()> onFailure) {
    std::vector<asio::awaitable<void>> contenders;
    contenders.push_back(failingWith(std::move(operation), onFailure));
    contenders.push_back(failAtDeadline(clock, deadline, onFailure));
    auto racing = runtime::race(std::move(contenders));
    co_await std::move(racing);
    // An operation that finished just as the deadline came is late all the same.
    if (!(clock.read().instant < deadline)) {
        // A clock reading equal to the deadline already counts as late.
        onFailure();
        throw GatewayFailure(GatewayError::handshakeTimedOut);
    }
}

}  // namespace vantely
