/*
 * Races two main-actor coroutines, the shutdown and the deadline, which both end in
 * replyToTermination. They hold the delegate weakly and lock it only for brief steps, so a waiting
 * coroutine does not keep it alive.
 */
#include "VantelyLinkApp/LinkApplicationDelegate.hpp"

#include <utility>

#include "Platform/Runtime/MainActor.hpp"

namespace vantely {

std::shared_ptr<LinkApplicationDelegate> LinkApplicationDelegate::make(runtime::Clock clock,
                                                                       std::function<void()> confirmQuit) {
    // The private constructor is out of make_shared's reach; shared ownership is what lets
    // weak_from_this work.
    return std::shared_ptr<LinkApplicationDelegate>(
        new LinkApplicationDelegate(std::move(clock), std::move(confirmQuit)));
}

LinkApplicationDelegate::LinkApplicationDelegate(runtime::Clock clock, std::function<void()> confirmQuit)
    : clock_(std::move(clock)), confirmQuit_(std::move(confirmQuit)) {}

void LinkApplicationDelegate::applicationShouldTerminate() {
    if (terminating_) return;
    terminating_ = true;
    // Neither task runs before this returns: both need the main actor, which runs this.
    cleanupTask_ = runtime::spawn(runtime::MainActor::executor(), cleanUp(weak_from_this()));
    deadlineTask_ = runtime::spawn(runtime::MainActor::executor(), waitForDeadline(weak_from_this(), clock_));
}

runtime::asio::awaitable<void> LinkApplicationDelegate::cleanUp(std::weak_ptr<LinkApplicationDelegate> delegate) {
    // The local copy keeps the callable, and whatever it captured, alive across the await, even if
    // the delegate goes away or gets another shutdown.
    Shutdown shutdown;
    if (auto held = delegate.lock())
        shutdown = held->shutdown_;
    else
        co_return;
    if (shutdown) co_await shutdown();
    if (auto held = delegate.lock()) held->replyToTermination();
}

runtime::asio::awaitable<void> LinkApplicationDelegate::waitForDeadline(std::weak_ptr<LinkApplicationDelegate> delegate,
                                                                        runtime::Clock clock) {
    // A cancelled sleep throws, so a confirmed quit ends this without a second reply.
    co_await clock.sleep(shutdownDeadline);
    if (auto held = delegate.lock()) held->replyToTermination();
}

void LinkApplicationDelegate::replyToTermination() {
    if (replied_) return;
    // Set before the cancellations and the callback, so the task that loses the race returns
    // above: a shutdown needing 5 s is overtaken at 2 s.
    replied_ = true;
    cleanupTask_.cancel();
    deadlineTask_.cancel();
    confirmQuit_();
}

}  // namespace vantely
