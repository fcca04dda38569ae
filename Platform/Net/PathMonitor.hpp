#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Runtime/Task.hpp"

// The network path the machine uses, and a monitor that reports it whenever
// it changes: rtnetlink link, address and route events stand in for a path
// monitor of the platform.

namespace vantely::net {

struct PathInterface {
    std::string name;
    InterfaceKind kind = InterfaceKind::other;
    friend bool operator==(const PathInterface&, const PathInterface&) = default;
};

struct NetworkPath {
    /// Some interface that is up carries a default route.
    bool satisfied = false;
    /// Up interfaces other than loopback, in preference order: those with a
    /// default route first (lowest metric first), then the rest by name.
    std::vector<PathInterface> interfaces;
    /// "name address" of every address of an up interface, sorted, so that a
    /// changed address is a changed path.
    std::vector<std::string> addresses;
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

/// The calling thread's current path; nothing when the kernel cannot be asked.
std::optional<NetworkPath> currentNetworkPath();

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
