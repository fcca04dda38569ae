#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Net/NetworkPath.hpp"

// One path monitor for the whole process, for watchers that come and go by
// the hundred (every connection): a single rtnetlink subscription per network
// namespace, read on a thread of its own, and one reading of the path per
// kernel event for all of them. It starts with its first observer and stops
// with its last.

namespace vantely::net {

/// A place among the observers of the shared monitor of the calling thread's
/// network namespace, from construction until cancelled or destroyed.
///
/// The handler runs on the monitor's thread, never under a lock of the
/// monitor's: at the first change the kernel announces after it joined (the
/// path is read then), and afterwards whenever the path differs from the
/// one it was last given. It must be brief and must not wait for a thread
/// that may be cancelling observers.
class SharedPathObserver {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    /// Nothing is ever reported when no monitor runs and the kernel refuses
    /// a subscription.
    explicit SharedPathObserver(Handler handler);
    ~SharedPathObserver();
    SharedPathObserver(const SharedPathObserver&) = delete;
    SharedPathObserver& operator=(const SharedPathObserver&) = delete;

    /// Leaves the observers, any thread, its own handler included. Once it
    /// returns the handler is not running and is never called again (from
    /// inside the handler: never called again). Idempotent; a cancel() that
    /// another one overtook returns at once.
    void cancel();

    // Defined with the monitor.
    struct Monitor;
    struct Observer;

private:
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<Monitor> monitor_;
    std::shared_ptr<Observer> observer_;
};

}  // namespace vantely::net
