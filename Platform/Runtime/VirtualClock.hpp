#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/Clock.hpp"

namespace vantely::runtime {

namespace detail {
class VirtualTime;
}

/// The continuous clock for tests, whose time moves only when the test says
/// so: a 30-minute retry schedule runs in milliseconds, and exactly. Its
/// instants are continuous instants counting from zero.
///
///     VirtualClock virtualClock;
///     Component component(virtualClock.clock());
///     ... wait until virtualClock.sleeperCount() == 1 ...
///     virtualClock.advance(5s);          // wakes every sleeper now due, in deadline order
///
/// Sleeps are cancellable by task cancellation. Destroying the clock wakes
/// the remaining sleepers with operation_aborted.
class VirtualClock {
public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    /// The injectable clock; it may outlive this object (its sleeps then fail).
    Clock clock() const;
    /// A sleep until an instant. Unlike `clock().sleep(instant - now())`, its
    /// deadline cannot slip when the test advances between the reading and
    /// the sleep.
    std::function<asio::awaitable<void>(ContinuousInstant)> sleepUntil() const;

    ContinuousInstant now() const;
    /// Moves time forward and wakes, in deadline order (ties in the order they
    /// fell asleep), every sleeper whose deadline has been reached. Sleeps
    /// begun afterwards count from the new time. Any thread.
    void advance(Clock::duration by);

    std::size_t sleeperCount() const;
    /// The earliest deadline of a sleeper, if any sleeps.
    std::optional<ContinuousInstant> nextDeadline() const;

private:
    std::shared_ptr<detail::VirtualTime> time_;
};

}  // namespace vantely::runtime
