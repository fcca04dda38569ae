// Both path monitors after their routing socket overran, in a network
// namespace of the test's own: the socket's receive buffer made small, the
// monitor held up in its handler while a burst of routes arrives (the kernel
// counts the events it dropped), and afterwards the removal of the default
// route is still reported.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Net/SharedPathMonitor.hpp"
#include "tests/support/ScratchNetwork.hpp"

namespace vantely::net {
namespace {

using vantely::testing::inScratchNetwork;
using vantely::testing::ip;
using vantely::testing::runProcess;

/// How long a monitor may take to report what the test waits for.
constexpr std::chrono::seconds overrunTestPatience{20};

/// The one subscribed routing socket of the calling thread's namespace as
/// the kernel lists it: its inode and the events it dropped.
struct SubscriptionRow {
    std::string inode;
    unsigned long drops = 0;
};

std::optional<SubscriptionRow> overrunTestSubscription() {
    std::ifstream table("/proc/thread-self/net/netlink");
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string socket, family, port, groups, receiveMemory, sendMemory, dump, locks;
        SubscriptionRow row;
        fields >> socket >> family >> port >> groups >> receiveMemory >> sendMemory >> dump >> locks >> row.drops >>
            row.inode;
        if (family == "0" && groups.find_first_not_of('0') != std::string::npos) return row;
    }
    return std::nullopt;
}

/// Makes the receive buffer of this process's socket `inode` as small as the
/// kernel allows; false when no descriptor of it is found.
bool shrinkReceiveBuffer(const std::string& inode) {
    const std::string name = "socket:[" + inode + "]";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string() != name) continue;
        const int fd = std::stoi(entry.path().filename().string());
        int smallest = 1;
        return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest) == 0;
    }
    return false;
}

/// A handler that records each path and, while held, keeps the monitor
/// waiting inside the call.
class HoldingPathHandler {
public:
    std::function<void(const NetworkPath&)> handler() {
        return [this](const NetworkPath& path) {
            std::unique_lock lock(mutex_);
            paths_.push_back(path);
            inside_ = holding_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
            inside_ = false;
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    bool waitUntilInside() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, overrunTestPatience, [&] { return inside_; });
    }
    bool waitForPath(bool satisfied) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, overrunTestPatience, [&] {
            return !paths_.empty() && paths_.back().satisfied == satisfied;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetworkPath> paths_;
    bool holding_ = false;
    bool inside_ = false;
};

/// A running monitor of the calling thread's namespace; it stops when dropped.
using StartMonitor = std::function<std::shared_ptr<void>(std::function<void(const NetworkPath&)>)>;

struct OverrunMonitorKind {
    const char* name;
    StartMonitor start;
};

/// A monitor on a thread made inside the namespace, which its path readings need.
struct MonitorOnItsOwnThread {
    boost::asio::thread_pool pool{1};
    std::optional<PathMonitor> monitor;
    ~MonitorOnItsOwnThread() {
        monitor.reset();
        pool.join();
    }
};

const std::vector<OverrunMonitorKind> overrunMonitorKinds = {
    {"PathMonitor",
     [](std::function<void(const NetworkPath&)> handler) {
         auto running = std::make_shared<MonitorOnItsOwnThread>();
         running->monitor.emplace(running->pool.get_executor(), std::move(handler));
         return std::shared_ptr<void>(running);
     }},
    {"SharedPathObserver",
     [](std::function<void(const NetworkPath&)> handler) {
         return std::shared_ptr<void>(std::make_shared<SharedPathObserver>(std::move(handler)));
     }},
};

/// `ip -batch` lines adding `count` host routes through the router.
std::string routeBurst(int count) {
    std::string lines;
    for (int route = 0; route < count; ++route)
        lines += "route add 10.10." + std::to_string(route / 250) + "." + std::to_string(route % 250 + 1) +
                 "/32 via 10.9.0.2\n";
    return lines;
}

TEST(PathMonitors, AMonitorWhoseEventsOverranReadsThePathAfreshAndReportsTheNextChange) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    for (const auto& kind : overrunMonitorKinds) {
        SCOPED_TRACE(kind.name);
        inScratchNetwork([&] {
            ASSERT_TRUE(ip({"link", "add", "v0", "type", "veth", "peer", "name", "v0b"}));
            ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
            ASSERT_TRUE(ip({"address", "add", "10.9.0.1/24", "dev", "v0"}));
            HoldingPathHandler seen;
            auto monitor = kind.start(seen.handler());
            ASSERT_TRUE(ip({"route", "add", "default", "via", "10.9.0.2"}));
            ASSERT_TRUE(seen.waitForPath(true)) << "the default route";

            const auto subscription = overrunTestSubscription();
            ASSERT_TRUE(subscription);
            ASSERT_TRUE(shrinkReceiveBuffer(subscription->inode));
            // A new address changes the path: the handler holds the monitor
            // while the burst fills its queue.
            seen.hold();
            ASSERT_TRUE(ip({"address", "add", "10.9.0.5/24", "dev", "v0"}));
            ASSERT_TRUE(seen.waitUntilInside());
            const auto burst = runProcess({"ip", "-batch", "-"}, routeBurst(500));
            const auto afterBurst = overrunTestSubscription();
            seen.release();
            ASSERT_EQ(burst.exitCode, 0);
            ASSERT_TRUE(afterBurst);
            ASSERT_GT(afterBurst->drops, subscription->drops) << "the queue overran";

            ASSERT_TRUE(ip({"route", "del", "default"}));
            EXPECT_TRUE(seen.waitForPath(false)) << "the default route's removal after the overrun";
        });
    }
}

}  // namespace
}  // namespace vantely::net
