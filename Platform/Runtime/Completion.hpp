#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Outcome.hpp"
#include "Platform/Runtime/Suspension.hpp"

namespace vantely::runtime {

namespace detail {

template <class T>
class CompletionState {
public:
    template <class... Args>
    bool complete(Args&&... args) {
        return settle([&](Outcome<T>& outcome) { outcome.succeed(std::forward<Args>(args)...); });
    }
    bool fail(std::exception_ptr error) {
        return settle([&](Outcome<T>& outcome) { outcome.fail(std::move(error)); });
    }
    bool isCompleted() const {
        std::lock_guard lock(mutex_);
        return outcome_.isSet();
    }
    T take() {
        std::lock_guard lock(mutex_);
        return outcome_.take();
    }

    static asio::awaitable<T> wait(std::shared_ptr<CompletionState> self) {
        auto park = [&self](SuspendedWaiter waiter) -> std::optional<std::uint64_t> {
            std::unique_lock lock(self->mutex_);
            if (self->waiter_ || self->outcome_.isSet()) {
                bool secondWaiter = self->waiter_.has_value();
                lock.unlock();
                std::move(waiter).wake(secondWaiter ? boost::system::error_code(asio::error::already_started)
                                                    : boost::system::error_code());
                return std::nullopt;
            }
            self->waiter_ = std::move(waiter);
            return ++self->lastWaitId_;
        };
        auto onCancel = [self](std::uint64_t id) -> std::optional<SuspendedWaiter> {
            std::lock_guard lock(self->mutex_);
            if (!self->waiter_ || id != self->lastWaitId_) return std::nullopt;
            return std::exchange(self->waiter_, std::nullopt);
        };
        if (!self->isCompleted()) co_await suspend(park, onCancel);
        co_return self->take();
    }

private:
    template <class Store>
    bool settle(Store store) {
        std::optional<SuspendedWaiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (outcome_.isSet()) return false;
            store(outcome_);
            waiter = std::exchange(waiter_, std::nullopt);
        }
        if (waiter) std::move(*waiter).wake();
        return true;
    }

    mutable std::mutex mutex_;
    Outcome<T> outcome_;
    std::optional<SuspendedWaiter> waiter_;
    std::uint64_t lastWaitId_ = 0;
};

}  // namespace detail

/// A one-shot result that one coroutine awaits and any thread supplies: the
/// bridge from a callback API into a coroutine. The first resume() or fail()
/// wins and wakes the waiter exactly once; later ones return false. Copies
/// share one state.
///
///     Completion<int> done;
///     api.start([done](int v) { done.resume(v); });   // any thread
///     int v = co_await done.wait();
///
/// A Completion nobody resumes leaves its waiter suspended until the waiter's
/// task is cancelled, so every path of the callback API must resume or fail it.
template <class T = void>
class Completion {
public:
    Completion() : state_(std::make_shared<detail::CompletionState<T>>()) {}

    /// Supplies the value (`resume()` for Completion<void>).
    template <class... Args>
    bool resume(Args&&... args) const {
        return state_->complete(std::forward<Args>(args)...);
    }
    bool fail(std::exception_ptr error) const { return state_->fail(std::move(error)); }
    bool isCompleted() const { return state_->isCompleted(); }

    /// Returns the value (moved out) or rethrows; one waiter, once (a second
    /// concurrent waiter gets already_started). The waiter's cancellation
    /// throws TaskCancelled and leaves the Completion able to be awaited
    /// again.
    asio::awaitable<T> wait() const { return detail::CompletionState<T>::wait(state_); }

private:
    std::shared_ptr<detail::CompletionState<T>> state_;
};

}  // namespace vantely::runtime
