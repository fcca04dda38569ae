/*
 * Simulates time that moves only when advance() is called, so sleeps finish without real waiting.
 * A sleep computes its deadline and parks its coroutine in an ordered map; advance() moves the
 * time, takes out the sleepers that are due and wakes them, while cancellation takes out just its
 * own. VirtualClock owns the shared state, and the functions it hands out hold it weakly. Whoever
 * removes a sleeper from the map under the mutex is the one that may wake it.
 */
#include "Platform/Runtime/VirtualClock.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Runtime/Suspension.hpp"

namespace vantely::runtime {

namespace detail {

/// A sleep for a duration from the moment it parks, or until an instant.
struct SleepTarget {
    std::optional<Clock::duration> duration;
    ContinuousInstant instant{};

    // At time 10, a duration of 5 gives 15, while an instant of 12 gives 12 whatever the time is.
    ContinuousInstant deadlineFrom(ContinuousInstant now) const { return duration ? now + *duration : instant; }
};

class VirtualTime {
public:
    /// Sleepers by (deadline, order of falling asleep).
    using Key = std::pair<ContinuousInstant, std::uint64_t>;

    ContinuousInstant now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

    std::size_t sleeperCount() const {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }

    std::optional<ContinuousInstant> nextDeadline() const {
        std::lock_guard lock(mutex_);
        if (sleepers_.empty()) return std::nullopt;
        return sleepers_.begin()->first.first;
    }

    // Time jumps in one step before anyone wakes. After advancing from 0 by 10, a loop sleeping 3
    // at a time wakes once, and its next deadline is 13. Waking only posts, so this can return
    // before the woken coroutines have run.
    void advance(Clock::duration by) {
        std::vector<SuspendedWaiter> due;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            // The largest order makes the bound include every sleeper due exactly now: at time 5,
            // keys (5, 1) and (5, 7) are taken and (6, 2) stays.
            auto end = sleepers_.upper_bound(Key(now_, UINT64_MAX));
            for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(std::move(it->second));
            sleepers_.erase(sleepers_.begin(), end);
        }
        for (auto& sleeper : due) std::move(sleeper).wake();
    }

    void wakeAllAborted() {
        std::map<Key, SuspendedWaiter> sleepers;
        {
            std::lock_guard lock(mutex_);
            sleepers.swap(sleepers_);
        }
        for (auto& [key, sleeper] : sleepers) std::move(sleeper).wake(asio::error::operation_aborted);
    }

    /// Parks the sleeper unless its deadline has come; returns its order.
    /// The deadline is fixed under the lock, so an advance racing the sleeper
    /// cannot move it.
    std::optional<std::uint64_t> park(const SleepTarget& target, ContinuousInstant& deadline, SuspendedWaiter sleeper) {
        std::unique_lock lock(mutex_);
        deadline = target.deadlineFrom(now_);
        // A zero or negative duration, or an instant already reached, completes without error and
        // is never entered in the map.
        if (deadline <= now_) {
            lock.unlock();
            std::move(sleeper).wake();
            return std::nullopt;
        }
        auto order = ++lastOrder_;
        // The order keeps sleepers with equal deadlines as separate entries and wakes them in the
        // order they parked.
        sleepers_.emplace(Key(deadline, order), std::move(sleeper));
        return order;
    }

    std::optional<SuspendedWaiter> unpark(const Key& key) {
        std::lock_guard lock(mutex_);
        auto it = sleepers_.find(key);
        // An advance or the clock's destruction has already taken this sleeper and wakes it, so
        // the cancellation must leave it alone.
        if (it == sleepers_.end()) return std::nullopt;
        auto sleeper = std::move(it->second);
        sleepers_.erase(it);
        return sleeper;
    }

private:
    mutable std::mutex mutex_;
    ContinuousInstant now_{};
    std::uint64_t lastOrder_ = 0;
    std::map<Key, SuspendedWaiter> sleepers_;
};

}  // namespace detail

namespace {

asio::awaitable<void> sleepOn(std::weak_ptr<detail::VirtualTime> weakTime, detail::SleepTarget target) {
    // The sleeper holds the clock only weakly, so a clock destroyed while
    // somebody sleeps is freed and wakes them instead of leaking with them.
    ContinuousInstant deadline{};
    auto park = [&weakTime, &deadline, target](detail::SuspendedWaiter sleeper) -> std::optional<std::uint64_t> {
        auto time = weakTime.lock();
        if (!time) {
            std::move(sleeper).wake(asio::error::operation_aborted);
            return std::nullopt;
        }
        return time->park(target, deadline, std::move(sleeper));
    };
    // The deadline is captured by reference because park() fills it in later. It lives in this
    // coroutine's frame, which remains while the sleep is suspended.
    auto onCancel = [weakTime, &deadline](std::uint64_t order) -> std::optional<detail::SuspendedWaiter> {
        auto time = weakTime.lock();
        if (!time) return std::nullopt;
        return time->unpark(detail::VirtualTime::Key(deadline, order));
    };
    co_await detail::suspend(park, onCancel);
}

}  // namespace

VirtualClock::VirtualClock() : time_(std::make_shared<detail::VirtualTime>()) {}

// Sleepers still parked fail with a system_error carrying operation_aborted, as does a sleep begun
// once the state is gone.
VirtualClock::~VirtualClock() { time_->wakeAllAborted(); }

Clock VirtualClock::clock() const {
    std::weak_ptr<detail::VirtualTime> weakTime = time_;
    return Clock{
        .now =
            [weakTime] {
                auto time = weakTime.lock();
                // A Clock may outlive its VirtualClock; it then reports the default instant.
                return time ? time->now() : ContinuousInstant{};
            },
        .sleep = [weakTime](Clock::duration duration) { return sleepOn(weakTime, {.duration = duration}); },
    };
}

std::function<asio::awaitable<void>(ContinuousInstant)> VirtualClock::sleepUntil() const {
    std::weak_ptr<detail::VirtualTime> weakTime = time_;
    // Leaving duration empty is what makes deadlineFrom() use the instant.
    return [weakTime](ContinuousInstant instant) { return sleepOn(weakTime, {.instant = instant}); };
}

ContinuousInstant VirtualClock::now() const { return time_->now(); }

void VirtualClock::advance(Clock::duration by) { time_->advance(by); }

std::size_t VirtualClock::sleeperCount() const { return time_->sleeperCount(); }

std::optional<ContinuousInstant> VirtualClock::nextDeadline() const { return time_->nextDeadline(); }

}  // namespace vantely::runtime
