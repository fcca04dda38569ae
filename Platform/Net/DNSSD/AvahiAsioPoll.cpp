#include "Platform/Net/DNSSD/AvahiAsioPoll.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "Platform/Runtime/ContinuousTimer.hpp"

namespace asio = vantely::runtime::asio;

// Avahi declares these two types and leaves them to the loop that serves it.
// Each keeps itself alive through `self` until Avahi frees it; a wait still
// queued then holds its own reference and, finding `self` gone, does nothing.

struct AvahiWatch {
    AvahiWatch(asio::posix::stream_descriptor descriptor, int fd, AvahiWatchEvent wanted, AvahiWatchCallback callback,
               void* userdata)
        : duplicate(std::move(descriptor)), fd(fd), wanted(wanted), callback(callback), userdata(userdata) {}

    asio::posix::stream_descriptor duplicate;
    int fd;  // Avahi's own, passed back to its callback
    AvahiWatchEvent wanted;
    AvahiWatchEvent happened{};  // while the callback runs
    AvahiWatchCallback callback;
    void* userdata;
    bool readWaiting = false;
    bool writeWaiting = false;
    std::shared_ptr<AvahiWatch> self;
};

struct AvahiTimeout {
    AvahiTimeout(const asio::any_io_executor& strand, AvahiTimeoutCallback callback, void* userdata)
        : timer(strand), callback(callback), userdata(userdata) {}

    vantely::runtime::ContinuousTimer timer;
    AvahiTimeoutCallback callback;
    void* userdata;
    /// Moves on at every update and firing, so a wait that was already
    /// queued when the timeout changed does nothing.
    std::uint64_t generation = 0;
    std::shared_ptr<AvahiTimeout> self;
};

namespace vantely::net::dnssd {
namespace {

using WaitType = asio::posix::descriptor_base::wait_type;

AvahiWatchEvent events(int mask) { return static_cast<AvahiWatchEvent>(mask); }

void arm(const std::shared_ptr<AvahiWatch>& watch);

/// Readiness is only a hint: poll() says what the descriptor has now, which
/// is what Avahi expects to be told (hang-ups and errors included).
void report(const std::shared_ptr<AvahiWatch>& watch) {
    pollfd probe{watch->duplicate.native_handle(), static_cast<short>(watch->wanted), 0};
    if (::poll(&probe, 1, 0) > 0) {
        int happened = probe.revents & (watch->wanted | POLLERR | POLLHUP);
        if (happened != 0) {
            watch->happened = events(happened);
            watch->callback(watch.get(), watch->fd, watch->happened, watch->userdata);
            watch->happened = events(0);
            if (!watch->self) return;  // freed by its callback
        }
    }
    arm(watch);
}

void waitFor(const std::shared_ptr<AvahiWatch>& watch, WaitType type, bool AvahiWatch::*waiting) {
    (*watch).*waiting = true;
    watch->duplicate.async_wait(type, [watch, waiting](const boost::system::error_code& error) {
        (*watch).*waiting = false;
        // Aborted means freed; any other failure leaves the watch silent
        // rather than spinning on a descriptor that cannot be waited on.
        if (error || !watch->self) return;
        report(watch);
    });
}

/// Level-triggered, as poll() is: a wait per wanted direction, renewed
/// after each report.
void arm(const std::shared_ptr<AvahiWatch>& watch) {
    if ((watch->wanted & AVAHI_WATCH_IN) && !watch->readWaiting)
        waitFor(watch, WaitType::wait_read, &AvahiWatch::readWaiting);
    if ((watch->wanted & AVAHI_WATCH_OUT) && !watch->writeWaiting)
        waitFor(watch, WaitType::wait_write, &AvahiWatch::writeWaiting);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent wanted, AvahiWatchCallback callback,
                     void* userdata) {
    const auto& strand = static_cast<const AvahiAsioPoll*>(api->userdata)->strand();
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    asio::posix::stream_descriptor descriptor(strand);
    boost::system::error_code error;
    descriptor.assign(copy, error);
    if (error) {
        ::close(copy);
        return nullptr;
    }
    auto watch = std::make_shared<AvahiWatch>(std::move(descriptor), fd, wanted, callback, userdata);
    watch->self = watch;
    arm(watch);
    return watch.get();
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent wanted) {
    watch->wanted = wanted;
    arm(watch->self);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->happened; }

void watchFree(AvahiWatch* watch) {
    auto kept = std::move(watch->self);
    boost::system::error_code ignored;
    watch->duplicate.close(ignored);  // our duplicate only; Avahi closes its own
}

/// Avahi gives absolute times of the wall clock; the wait itself runs on the
/// continuous clock so a clock step does not move it.
void schedule(AvahiTimeout* timeout, const timeval* when) {
    ++timeout->generation;
    timeout->timer.cancel();
    if (!when) return;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    auto delay =
        std::chrono::seconds(when->tv_sec - now.tv_sec) + std::chrono::microseconds(when->tv_usec - now.tv_usec);
    timeout->timer.expires_after(std::max<runtime::ContinuousClock::duration>(delay, {}));
    timeout->timer.async_wait(
        [timeout = timeout->self, generation = timeout->generation](const boost::system::error_code&) {
            if (!timeout->self || generation != timeout->generation) return;
            ++timeout->generation;  // a fired timeout stays off until updated
            timeout->callback(timeout.get(), timeout->userdata);
        });
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback, void* userdata) {
    const auto& strand = static_cast<const AvahiAsioPoll*>(api->userdata)->strand();
    auto timeout = std::make_shared<AvahiTimeout>(strand, callback, userdata);
    timeout->self = timeout;
    schedule(timeout.get(), when);
    return timeout.get();
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* when) { schedule(timeout, when); }

void timeoutFree(AvahiTimeout* timeout) {
    auto kept = std::move(timeout->self);
    ++timeout->generation;
    timeout->timer.cancel();
}

}  // namespace

AvahiAsioPoll::AvahiAsioPoll(runtime::asio::any_io_executor strand) : strand_(std::move(strand)) {
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

}  // namespace vantely::net::dnssd
