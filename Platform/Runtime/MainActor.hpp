#pragma once

#include <type_traits>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"

namespace vantely::runtime {

/// The process's main executor: where models bound to the main thread keep
/// their state and call their closures. The program installs the executor
/// that runs on its main thread (the interface's event loop); each test
/// installs an io_context it runs itself.
///
/// An Asio coroutine always resumes on the executor it was spawned on, so an
/// operation cannot move itself: it hops by handing its body to run(), which
/// runs it on the main executor and returns its result there.
///
///     auto installation = MainActor::install(context.get_executor());   // in main() or a test
///     ...
///     co_return co_await MainActor::run([=]() -> asio::awaitable<int> {
///         assert(MainActor::isIsolated());
///         co_return model.count();
///     });
class MainActor {
public:
    /// Keeps an executor installed; destroying it uninstalls, so no executor
    /// of a destroyed event loop stays reachable.
    class Installation {
    public:
        Installation(Installation&& other) noexcept;
        Installation& operator=(Installation&&) = delete;
        Installation(const Installation&) = delete;
        Installation& operator=(const Installation&) = delete;
        ~Installation();

    private:
        friend class MainActor;
        Installation() = default;
        bool active_ = true;
    };

    /// Installs the main executor. There is one main thread: installing while
    /// another installation lives throws std::logic_error.
    [[nodiscard]] static Installation install(const asio::any_io_executor& executor);

    /// The installed executor (one strand over it, so its work never overlaps
    /// even on an event loop that several threads run). Throws
    /// std::logic_error when none is installed.
    static asio::any_io_executor executor();

    /// Whether the calling code runs on the main executor.
    static bool isIsolated();

    /// The hop: runs `operation()` (returning asio::awaitable<T>) on the main
    /// executor as a child of the calling task and returns its result or
    /// rethrows its exception. The caller's cancellation reaches the
    /// operation, and the call returns only once the operation has ended, so
    /// captures by reference are safe. Throws std::logic_error when no
    /// executor is installed.
    template <class Operation>
    requires std::is_invocable_v<Operation&>
    static asio::awaitable<detail::OperationValue<Operation>> run(Operation operation) {
        return actor().run(std::move(operation));
    }

private:
    static Actor actor();
};

}  // namespace vantely::runtime
