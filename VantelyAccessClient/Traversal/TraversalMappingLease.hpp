#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingUpdate.hpp"

namespace vantely {

/// A router port mapping held for one local port. The mapping is given back
/// once: on close(), or when the last holder lets the lease go, so dropping
/// a lease can never leave a router mapping behind.
class TraversalMappingLease {
public:
    /// `updates` should keep only the newest value; `release` starts giving
    /// the mapping back, never blocking, and finishes `updates`; the task it
    /// returns (none when there is nothing to wait for) ends once the router
    /// let go of the mapping.
    TraversalMappingLease(runtime::AsyncStream<TraversalMappingUpdate> updates,
                          std::function<runtime::Task<void>()> release)
        : updates(std::move(updates)), release_(std::move(release)) {}
    ~TraversalMappingLease() { close(); }
    TraversalMappingLease(const TraversalMappingLease&) = delete;
    TraversalMappingLease& operator=(const TraversalMappingLease&) = delete;

    /// Gives the mapping back; any thread, any number of times.
    void close() { releasing(); }

    /// Gives the mapping back as close() does and waits until the router let
    /// go of it. The caller's cancellation ends the wait, never the release.
    runtime::asio::awaitable<void> released() {
        const runtime::Task<void> release = releasing();
        if (!release) co_return;
        auto ending = release.join();
        co_await std::move(ending);
    }

    /// What the mapping offers as it changes; ends when the lease ends.
    const runtime::AsyncStream<TraversalMappingUpdate> updates;

private:
    /// Starts the release on the first call; the release's task on every call.
    runtime::Task<void> releasing() {
        std::call_once(releaseOnce_, [this] {
            if (release_) releaseTask_ = release_();
        });
        return releaseTask_;
    }

    std::once_flag releaseOnce_;
    std::function<runtime::Task<void>()> release_;
    runtime::Task<void> releaseTask_;
};

}  // namespace vantely
