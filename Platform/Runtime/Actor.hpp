#pragma once

#include <type_traits>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/RuntimeExecutor.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::runtime {

/// Isolation for a class's state: the class owns an Actor (as a member or a
/// base) and runs every public operation through run(), so the state is
/// touched only on the actor's strand. Like any actor it is reentrant at each
/// co_await inside an operation: other operations may run there, so re-check
/// state after awaiting.
///
///     class Registry {
///     public:
///         explicit Registry(asio::any_io_executor executor) : actor_(std::move(executor)) {}
///         asio::awaitable<int> add(Peer peer) {
///             return actor_.run([this, peer]() -> asio::awaitable<int> {
///                 peers_.push_back(peer);
///                 co_return int(peers_.size());
///             });
///         }
///     private:
///         Actor actor_;
///         std::vector<Peer> peers_;
///     };
class Actor {
public:
    explicit Actor(const asio::any_io_executor& executor) : strand_(detail::newStrand(executor)) {}

    /// The strand; spawn onto it for work of the actor nobody awaits.
    asio::any_io_executor executor() const { return RuntimeExecutor(strand_, std::nullopt); }

    /// Whether the calling code runs on this actor (for assertions).
    bool isIsolated() const noexcept { return strand_.running_in_this_thread(); }

    /// Runs `operation()` (returning asio::awaitable<T>) on the strand as a
    /// child task of the caller and returns its result or rethrows its
    /// exception. The caller's cancellation reaches the operation (its token
    /// and current await), and the call returns only once the operation has
    /// ended, so captures by reference are safe.
    template <class Operation>
        requires std::is_invocable_v<Operation&>
    asio::awaitable<detail::OperationValue<Operation>> run(Operation operation) const {
        return runOn(executor(), std::move(operation));
    }

private:
    template <class Operation>
    static asio::awaitable<detail::OperationValue<Operation>> runOn(asio::any_io_executor strand,
                                                                    Operation operation) {
        auto child = spawn(strand, std::move(operation));
        std::vector<std::shared_ptr<detail::TaskCore>> children{detail::TaskAccess::core(child)};
        auto supervision = detail::superviseChildren(std::move(children));
        co_await std::move(supervision);
        co_return detail::TaskAccess::takeResult(child);
    }

    RuntimeExecutor::Strand strand_;
};

}  // namespace vantely::runtime
