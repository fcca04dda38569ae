#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingUpdate.hpp"

namespace vantely {

/// A router port mapping held for one local port. The mapping is given back
/// once: on close(), or when the last holder lets the lease go, so dropping
/// a lease can never leave a router mapping behind.
class TraversalMappingLease {
public:
    /// `updates` should keep only the newest value; `release` gives the
    /// mapping back and, in doing so, finishes `updates`.
    TraversalMappingLease(runtime::AsyncStream<TraversalMappingUpdate> updates, std::function<void()> release)
        : updates(std::move(updates)), release_(std::move(release)) {}
    ~TraversalMappingLease() { close(); }
    TraversalMappingLease(const TraversalMappingLease&) = delete;
    TraversalMappingLease& operator=(const TraversalMappingLease&) = delete;

    /// Gives the mapping back; any thread, any number of times.
    void close() {
        if (!closed_.exchange(true) && release_) release_();
    }

    /// What the mapping offers as it changes; ends when the lease ends.
    const runtime::AsyncStream<TraversalMappingUpdate> updates;

private:
    std::atomic<bool> closed_{false};
    std::function<void()> release_;
};

}  // namespace vantely
