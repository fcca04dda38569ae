#include "VantelyLinkPlatform/Connectivity/ListenerMappingScope.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace {

/// Returns when the first of two racers ends: `task`, or a sleep of `bound`.
/// Unlike a race, neither racer is cancelled by the other's end, so a release
/// that misses the deadline still goes on in the background.
runtime::asio::awaitable<void> scopeFirstOf(runtime::Task<void> task, runtime::Clock::duration bound,
                                            runtime::Clock clock, runtime::asio::any_io_executor executor) {
    const runtime::Completion<void> first;
    runtime::spawn(executor, [task, first]() -> runtime::asio::awaitable<void> {
        try {
            co_await task.join();
        } catch (...) {
            // Only this racer's own cancellation ends the join early.
        }
        first.resume();
    });
    runtime::spawn(executor, [bound, clock = std::move(clock), first]() -> runtime::asio::awaitable<void> {
        try {
            auto sleeping = clock.sleep(bound);
            co_await std::move(sleeping);
        } catch (...) {
            // A sleep ended early still ends the wait.
        }
        first.resume();
    });
    auto waiting = first.wait();
    co_await std::move(waiting);
}

/// Releases `scope` in the client's turn; the outcome is nobody's concern.
runtime::asio::awaitable<void> releaseMappingScope(std::shared_ptr<MappingServiceClient> client, UUID scope) {
    try {
        auto releasing = client->release(scope);
        co_await std::move(releasing);
    } catch (...) {
        // A release the service missed is declared away by the next exchange.
    }
}

}  // namespace

ListenerMappingScope::ListenerMappingScope(std::shared_ptr<MappingServiceClient> client,
                                           runtime::Clock::duration stopBound, runtime::Clock clock,
                                           runtime::asio::any_io_executor executor)
    : client_(std::move(client)),
      id_(UUID::random()),
      stopBound_(stopBound),
      clock_(std::move(clock)),
      executor_(std::move(executor)),
      closed_(false) {}

ListenerMappingScope::~ListenerMappingScope() {
    // Holds the client and the id, never the scope.
    runtime::spawn(executor_, [client = client_, scope = id_]() -> runtime::asio::awaitable<void> {
        bool held = false;
        try {
            auto looking = client->holdsScope(scope);
            held = co_await std::move(looking);
        } catch (...) {
            co_return;
        }
        if (!held) co_return;
        auto releasing = releaseMappingScope(client, scope);
        co_await std::move(releasing);
    });
}

runtime::asio::awaitable<std::optional<MappingStateSnapshot>> ListenerMappingScope::declare(
    std::vector<MappingDemandSpec> demands) {
    const auto isClosed = [this] { return closed_.withLock([](const bool& closed) { return closed; }); };
    if (isClosed()) co_return std::nullopt;
    std::optional<MappingStateSnapshot> result;
    try {
        auto declaring = client_->declare(id_, std::move(demands));
        result = co_await std::move(declaring);
    } catch (...) {
        if (runtime::isTaskCancellation(std::current_exception())) throw;
        // The client has reacted to the failure in its turn; the caller only
        // learns that nothing is declared.
    }
    if (!isClosed()) co_return result;
    // Closed while the declaration was under way: take it back at once, so it
    // never stays behind in the book.
    auto releasing = releaseMappingScope(client_, id_);
    co_await std::move(releasing);
    co_return std::nullopt;
}

runtime::asio::awaitable<bool> ListenerMappingScope::isDeclared() {
    const auto isClosed = [this] { return closed_.withLock([](const bool& closed) { return closed; }); };
    if (isClosed()) co_return false;
    auto looking = client_->holdsScope(id_);
    const bool held = co_await std::move(looking);
    co_return held && !isClosed();
}

void ListenerMappingScope::close() {
    closed_.withLock([](bool& closed) { closed = true; });
}

runtime::asio::awaitable<void> ListenerMappingScope::stop() {
    close();
    auto release = runtime::spawn(executor_, releaseMappingScope(client_, id_));
    auto racing = scopeFirstOf(std::move(release), stopBound_, clock_, executor_);
    co_await std::move(racing);
}

}  // namespace vantely
