/*
 * Carries a task from its strand to the report of its end. Cancelling the token posts a terminal
 * signal to the strand, while end() stores the outcome, marks the task ended and then runs the
 * registered observers. Both waits here are built on those observers: awaitEnd() parks one
 * coroutine on one task, and superviseChildren() parks one on several and wakes it when the last
 * has ended. The task's mutex decides races between ending, observing and cancelling, and wake-ups
 * happen after it is released.
 */
#include "Platform/Runtime/TaskCore.hpp"

#include <utility>

#include "Platform/Runtime/Suspension.hpp"

namespace vantely::runtime::detail {

using Strand = RuntimeExecutor::Strand;

Strand taskStrand(const asio::any_io_executor& executor) {
    if (const auto* runtime = executor.target<RuntimeExecutor>()) {
        // The same strand, without the work tracking or blocking mode of that copy.
        return asio::prefer(asio::prefer(runtime->strand(), asio::execution::outstanding_work.untracked),
                            asio::execution::blocking.possibly);
    }
    if (const auto* strand = executor.target<Strand>()) return *strand;
    return Strand(executor);
}

Strand newStrand(const asio::any_io_executor& executor) {
    // Unwraps to the inner executor, because a strand layered over the old one would still be
    // serialised with it.
    if (const auto* runtime = executor.target<RuntimeExecutor>()) return Strand(runtime->strand().get_inner_executor());
    if (const auto* strand = executor.target<Strand>()) return Strand(strand->get_inner_executor());
    return Strand(executor);
}

void TaskCore::armInterruption() {
    // The core owns the token and the registration, so a strong capture here would keep the core
    // alive through itself. weak_from_this() works only once a shared_ptr owns the core, hence a
    // separate call after construction. The posted lambda holds the core strongly, so the signal
    // still exists when it is emitted.
    interruptOnCancel_ = token_.onCancel([weak = weak_from_this()] {
        if (auto self = weak.lock())
            asio::post(self->strand_, [self] { self->interruption_.emit(asio::cancellation_type::terminal); });
    });
}

bool TaskCore::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<std::uint64_t> TaskCore::observeEnd(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::nullopt;
    auto id = ++lastObserverId_;
    observers_.emplace(id, std::move(observer));
    return id;
}

bool TaskCore::stopObserving(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return observers_.erase(id) != 0;
}

// The outcome is stored before ended_ is set, both under the lock, so whoever sees the task ended
// also finds its result. Swapping the map out makes a later stopObserving() return false, which
// tells a cancellation that it came too late. Observers run unlocked because they may call back
// into this task, whose mutex is not recursive.
void TaskCore::end(const std::function<void()>& store) {
    std::map<std::uint64_t, std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        store();
        ended_ = true;
        observers.swap(observers_);
    }
    for (auto& [id, observer] : observers) observer();
}

asio::awaitable<void> awaitEnd(std::shared_ptr<TaskCore> task) {
    if (task->hasEnded()) co_return;
    // Shared with the observer: whichever of end and cancellation removes the
    // registration first is the one that wakes the waiter.
    auto parked = std::make_shared<std::optional<SuspendedWaiter>>();
    auto park = [&task, &parked](SuspendedWaiter waiter) -> std::optional<std::uint64_t> {
        *parked = std::move(waiter);
        // The waiter must already be in parked, as the task can end on another thread the moment
        // the observer is registered. Without an id the observer was not kept, so the waiter is
        // woken here instead.
        auto id = task->observeEnd([parked] { std::move(**parked).wake(); });
        if (!id) std::move(**parked).wake();
        return id;
    };
    auto onCancel = [task, parked](std::uint64_t id) -> std::optional<SuspendedWaiter> {
        if (!task->stopObserving(id)) return std::nullopt;
        return std::move(*parked);
    };
    co_await suspend(park, onCancel);
}

namespace {

struct Supervision {
    explicit Supervision(std::vector<std::shared_ptr<TaskCore>> tasks)
        : children(std::move(tasks)), running(children.size()) {}

    void cancelAllBut(std::size_t spared) {
        for (std::size_t index = 0; index < children.size(); ++index)
            if (index != spared) children[index]->token().cancel();
    }

    // With three children, if child 1 ends first, first becomes 1, running drops from 3 to 2, and
    // children 0 and 2 are cancelled. The one that brings running to 0 takes the waiter and wakes
    // it. Cancelling stays outside the lock because it runs token handlers on this thread.
    void childEnded(std::size_t index) {
        std::optional<SuspendedWaiter> toWake;
        bool firstToEnd = false;
        {
            std::lock_guard lock(mutex);
            if (!first) {
                first = index;
                firstToEnd = true;
            }
            if (--running == 0) toWake = std::move(waiter);
        }
        if (firstToEnd) cancelAllBut(index);
        if (toWake) std::move(*toWake).wake();
    }

    // Must stay declared before running, whose initialiser reads this vector's size.
    const std::vector<std::shared_ptr<TaskCore>> children;
    std::mutex mutex;
    std::size_t running;
    std::optional<std::size_t> first;
    std::optional<SuspendedWaiter> waiter;
};

}  // namespace

asio::awaitable<std::size_t> superviseChildren(std::vector<std::shared_ptr<TaskCore>> children) {
    auto supervision = std::make_shared<Supervision>(std::move(children));
    auto park = [&supervision](SuspendedWaiter waiter) -> std::optional<std::uint64_t> {
        {
            // Stored before any child is observed: if all have already ended, the loop below
            // counts running down to 0 and needs the waiter in place.
            std::lock_guard lock(supervision->mutex);
            supervision->waiter = std::move(waiter);
        }
        const auto& children = supervision->children;
        for (std::size_t index = 0; index < children.size(); ++index) {
            auto observer = [supervision, index] { supervision->childEnded(index); };
            if (!children[index]->observeEnd(observer)) observer();
        }
        return 0;  // the id is unused: cancellation never ends this wait
    };
    auto onCancel = [supervision](std::uint64_t) -> std::optional<SuspendedWaiter> {
        // The size matches no index, so no child is spared. The waiter stays parked until they
        // have all ended.
        supervision->cancelAllBut(supervision->children.size());
        return std::nullopt;
    };
    co_await suspend(park, onCancel);
    std::size_t first = 0;
    {
        std::lock_guard lock(supervision->mutex);
        first = *supervision->first;
    }
    co_return first;
}

}  // namespace vantely::runtime::detail
