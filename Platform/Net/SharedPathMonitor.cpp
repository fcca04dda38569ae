#include "Platform/Net/SharedPathMonitor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"

namespace vantely::net {

namespace asio = runtime::asio;

struct SharedPathObserver::Observer {
    explicit Observer(Handler called) : handler(std::move(called)) {}

    const Handler handler;
    /// The path it was last given; the monitor's thread only.
    std::optional<NetworkPath> reported;
    /// Under the feed's lock.
    bool cancelled = false;
};

namespace {

using Observer = SharedPathObserver::Observer;

/// The subscription and its observers: what the monitor's thread runs, kept
/// by that thread for as long as it runs.
class PathFeed {
public:
    explicit PathFeed(int fd) : descriptor_(context_, fd) {}

    asio::io_context& context() { return context_; }

    void setReaderThread(std::thread::id reader) {
        std::lock_guard lock(mutex_);
        reader_ = reader;
    }

    void add(std::shared_ptr<Observer> observer) {
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(observer));
    }

    /// Once it returns, the observer's handler is not running and is never
    /// called again; from inside a handler, the call under way is the caller's own.
    void remove(const std::shared_ptr<Observer>& observer) {
        std::unique_lock lock(mutex_);
        observer->cancelled = true;
        std::erase(observers_, observer);
        if (std::this_thread::get_id() == reader_) return;
        delivered_.wait(lock, [&] { return delivering_ != observer.get(); });
    }

    /// Reads the subscription until the context stops or the socket fails.
    /// Reading (rather than waiting for readiness) tries the socket first, so
    /// an event that arrived before the read was queued is not missed.
    void readNext() {
        descriptor_.async_read_some(asio::buffer(event_), [this](const boost::system::error_code& error, std::size_t) {
            if (!pathSubscriptionContinues(descriptor_.native_handle(), error)) return;
            deliver();
            readNext();
        });
    }

private:
    /// Reads the path once and hands it to every observer it is news to.
    void deliver() {
        auto path = currentNetworkPath();
        if (!path) return;
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (const auto& observer : observers) {
            if (observer->reported == path) continue;
            {
                std::lock_guard lock(mutex_);
                // Removed since the list was copied: no more calls.
                if (observer->cancelled) continue;
                delivering_ = observer.get();
            }
            observer->reported = path;
            observer->handler(*path);
            {
                std::lock_guard lock(mutex_);
                delivering_ = nullptr;
            }
            delivered_.notify_all();
        }
    }

    asio::io_context context_;
    asio::posix::stream_descriptor descriptor_;
    std::array<std::uint8_t, 8192> event_{};

    std::mutex mutex_;
    std::condition_variable delivered_;
    std::vector<std::shared_ptr<Observer>> observers_;
    /// The observer whose handler is running, if any.
    const Observer* delivering_ = nullptr;
    std::thread::id reader_;
};

/// The calling thread's network namespace, told by the inode of its handle;
/// 0 when /proc cannot tell (one monitor then serves every thread).
ino_t currentNetworkNamespace() {
    struct stat handle {};
    if (::stat("/proc/thread-self/ns/net", &handle) != 0) return 0;
    return handle.st_ino;
}

}  // namespace

/// A feed and the thread that reads it. The thread is made by a thread of the
/// namespace observed, so it belongs to that namespace too, and so do the
/// sockets it opens to read the path.
struct SharedPathObserver::Monitor {
    explicit Monitor(int fd) : feed(std::make_shared<PathFeed>(fd)) {
        feed->readNext();
        reader = std::thread([running = feed] { running->context().run(); });
        feed->setReaderThread(reader.get_id());
    }
    ~Monitor() {
        feed->context().stop();
        // The last observer may leave from inside a handler: the thread then
        // ends by itself once the handler returns, letting go of the feed.
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    std::shared_ptr<PathFeed> feed;
    std::thread reader;
};

namespace {

/// The running monitor of the calling thread's namespace, or a new one;
/// nothing when the kernel refuses the subscription.
std::shared_ptr<SharedPathObserver::Monitor> monitorOfThisNamespace() {
    using Monitors = std::map<ino_t, std::weak_ptr<SharedPathObserver::Monitor>>;
    // Never destroyed: an observer may leave during the program's exit.
    static auto& monitors = *new runtime::LockedState<Monitors>();
    auto space = currentNetworkNamespace();
    auto running = monitors.withLock([&](Monitors& all) {
        auto found = all.find(space);
        return found == all.end() ? nullptr : found->second.lock();
    });
    if (running) return running;
    int fd = openPathSubscription();
    if (fd < 0) return nullptr;
    auto made = std::make_shared<SharedPathObserver::Monitor>(fd);
    // Another first observer may have raced us here; the monitor that lost stops as it goes.
    return monitors.withLock([&](Monitors& all) {
        std::erase_if(all, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = all[space];
        if (auto current = slot.lock()) return current;
        slot = made;
        return made;
    });
}

}  // namespace

SharedPathObserver::SharedPathObserver(Handler handler)
    : monitor_(monitorOfThisNamespace()), observer_(std::make_shared<Observer>(std::move(handler))) {
    if (monitor_) monitor_->feed->add(observer_);
}

SharedPathObserver::~SharedPathObserver() { cancel(); }

void SharedPathObserver::cancel() {
    if (cancelled_.exchange(true) || !monitor_) return;
    monitor_->feed->remove(observer_);
    monitor_.reset();
}

}  // namespace vantely::net
