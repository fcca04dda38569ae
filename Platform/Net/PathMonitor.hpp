#pragma once

#include <functional>
#include <optional>

#include "Platform/Net/NetworkPath.hpp"
#include "Platform/Runtime/Task.hpp"

// The network path the machine uses, read now or reported whenever it
// changes: rtnetlink link, address and route events stand in for a path
// monitor of the platform.

namespace vantely::net {

/// The calling thread's current path; nothing when the kernel cannot be asked.
std::optional<NetworkPath> currentNetworkPath();

/// A routing socket of the calling thread's network namespace subscribed to
/// what may change the path (links, addresses and routes of both families),
/// non-blocking; -1 on failure.
int openPathSubscription();

/// After a read of a path subscription ended with `error`: drains what else
/// waits on `fd` and says whether the path is to be read again; false once
/// the subscription failed. An overrun (ENOBUFS: the kernel dropped events
/// its receive queue had no room for) is no failure, as the path read
/// afresh holds whatever the lost events said.
bool pathSubscriptionContinues(int fd, const boost::system::error_code& error);

/// Reports the current path at once and then every changed path, on a
/// strand over the executor, until cancelled or destroyed.
class PathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    PathMonitor(const runtime::asio::any_io_executor& executor, Handler handler);
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    /// Stops reporting; idempotent, any thread.
    void cancel();

private:
    runtime::Task<void> task_;
};

}  // namespace vantely::net
