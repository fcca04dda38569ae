#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/CancellationToken.hpp"

namespace vantely::runtime {

/// The executor the runtime gives coroutines of tasks and actors: a strand,
/// plus the cancellation token of the task running on it (none for an
/// actor's executor).
///
/// Asio's awaitable frames have no room for user data, but any coroutine,
/// however deeply nested, can ask for its executor: that is how code inside a
/// task finds the task's token. Everything else is forwarded to the strand,
/// so timers and sockets made from `co_await asio::this_coro::executor`
/// behave as on the strand itself.
///
/// It is one pointer wide on purpose: Asio stores larger executors in
/// any_io_executor behind a reference count that synchronises through a
/// standalone fence, which ThreadSanitizer cannot follow.
class RuntimeExecutor {
public:
    using Strand = asio::strand<asio::any_io_executor>;

    RuntimeExecutor(Strand strand, std::optional<CancellationToken> task)
        : binding_(std::make_shared<const Binding>(Binding{std::move(strand), std::move(task)})) {}

    const Strand& strand() const noexcept { return binding_->strand; }
    /// The token of the task this executor runs, if it runs one.
    const std::optional<CancellationToken>& task() const noexcept { return binding_->task; }

    template <class Function>
    void execute(Function&& function) const {
        binding_->strand.execute(std::forward<Function>(function));
    }

    template <class Property>
        requires asio::can_query<const Strand&, const Property&>::value
    decltype(auto) query(const Property& property) const {
        return asio::query(binding_->strand, property);
    }

    template <class Property>
        requires asio::can_require<const Strand&, const Property&>::value
    RuntimeExecutor require(const Property& property) const {
        return RuntimeExecutor(asio::require(binding_->strand, property), binding_->task);
    }

    template <class Property>
        requires asio::can_prefer<const Strand&, const Property&>::value
    RuntimeExecutor prefer(const Property& property) const {
        return RuntimeExecutor(asio::prefer(binding_->strand, property), binding_->task);
    }

    friend bool operator==(const RuntimeExecutor& a, const RuntimeExecutor& b) noexcept {
        return a.binding_ == b.binding_ || (a.binding_->strand == b.binding_->strand && a.task() == b.task());
    }

private:
    struct Binding {
        Strand strand;
        std::optional<CancellationToken> task;
    };
    std::shared_ptr<const Binding> binding_;
};

}  // namespace vantely::runtime
