#pragma once

// The one way the runtime's primitives suspend a coroutine until another
// thread (or the coroutine's own cancellation) wakes it. Internal.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::runtime::detail {

/// A suspended coroutine, kept by a primitive's shared state until it is
/// woken. Waking posts to the coroutine's own executor, never runs it inline,
/// so a waker's locks and stack are never re-entered.
class SuspendedWaiter {
public:
    template <class Handler>
    explicit SuspendedWaiter(Handler handler)
        : executor_(asio::get_associated_executor(handler)),
          handler_(std::make_unique<Holder<Handler>>(std::move(handler))) {}

    void wake(boost::system::error_code error = {}) && {
        // The woken coroutine may finish, and its owner tear its executor's
        // context down, before this thread returns from post(). Until then
        // the context is kept by tracked work, and this thread's last copy
        // of the executor goes while that work still holds it.
        auto tracked = asio::prefer(std::exchange(executor_, {}), asio::execution::outstanding_work.tracked);
        asio::post(tracked, [handler = std::move(handler_), error] { handler->resume(error); });
    }

private:
    struct Resumable {
        virtual ~Resumable() = default;
        virtual void resume(boost::system::error_code error) = 0;
    };
    template <class Handler>
    struct Holder final : Resumable {
        explicit Holder(Handler h) : handler(std::move(h)) {}
        void resume(boost::system::error_code error) override { std::move(handler)(error); }
        Handler handler;
    };

    asio::any_io_executor executor_;
    std::unique_ptr<Resumable> handler_;
};

/// Suspends the calling coroutine.
///
/// `park(SuspendedWaiter)` either keeps the waiter and returns an id for it,
/// or wakes it itself and returns nothing; it must re-check its condition
/// under its own lock so no wake-up is lost.
///
/// `onCancel(id)` runs when the coroutine's cancellation slot fires (the
/// task was cancelled); it returns the waiter if it is still parked (the
/// coroutine then throws TaskCancelled), or nothing to leave it parked. A
/// waiter woken with any other error throws it as a system_error.
template <class Park, class OnCancel>
asio::awaitable<void> suspend(Park park, OnCancel onCancel) {
    struct CancelHandler {
        OnCancel onCancel;
        std::uint64_t id;
        void operator()(asio::cancellation_type_t type) {
            if (type == asio::cancellation_type::none) return;
            if (std::optional<SuspendedWaiter> waiter = onCancel(id))
                std::move(*waiter).wake(taskCancelledCode());
        }
    };
    boost::system::error_code error;
    auto completion = asio::redirect_error(asio::use_awaitable, error);
    auto operation = asio::async_initiate<decltype(completion), void(boost::system::error_code)>(
        [&park, &onCancel](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::optional<std::uint64_t> id = park(SuspendedWaiter(std::move(handler)));
            // Emission happens on this coroutine's executor, after this returns.
            // Braces, not emplace's arguments: clang 14 cannot build an
            // aggregate from parentheses.
            if (id && slot.is_connected())
                slot.template emplace<CancelHandler>(CancelHandler{std::move(onCancel), *id});
        },
        completion);
    co_await std::move(operation);
    if (error == taskCancelledCode()) throwTaskCancellation();
    if (error) throw boost::system::system_error(error);
}

}  // namespace vantely::runtime::detail
