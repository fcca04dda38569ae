#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

/// Makes every quit of the window application orderly: each quit path (the
/// menu, Ctrl+Q, SIGTERM and SIGINT, the session manager, the last window)
/// calls `applicationShouldTerminate()`, which returns at once. The first
/// call shuts the central model down and, in a race with a two-second
/// deadline on the continuous clock, confirms the quit exactly once; later
/// calls do nothing. With no model handed over yet, the quit is confirmed
/// without a shutdown. Main actor only.
///
///     auto delegate = LinkApplicationDelegate::make(clock, [] { QCoreApplication::exit(0); });
///     delegate->setShutdown([model] { return model->shutdown(); });   // when the window first shows
class LinkApplicationDelegate : public std::enable_shared_from_this<LinkApplicationDelegate> {
public:
    static constexpr std::chrono::seconds shutdownDeadline{2};

    using Shutdown = std::function<runtime::asio::awaitable<void>()>;

    /// `confirmQuit` ends the application; it is called once, on the main actor.
    static std::shared_ptr<LinkApplicationDelegate> make(runtime::Clock clock, std::function<void()> confirmQuit);

    /// The shutdown of the central model; it keeps the model alive.
    void setShutdown(Shutdown shutdown) { shutdown_ = std::move(shutdown); }

    void applicationShouldTerminate();

    bool isTerminating() const { return terminating_; }
    bool hasReplied() const { return replied_; }

private:
    LinkApplicationDelegate(runtime::Clock clock, std::function<void()> confirmQuit);

    static runtime::asio::awaitable<void> cleanUp(std::weak_ptr<LinkApplicationDelegate> delegate);
    static runtime::asio::awaitable<void> waitForDeadline(std::weak_ptr<LinkApplicationDelegate> delegate,
                                                          runtime::Clock clock);
    void replyToTermination();

    const runtime::Clock clock_;
    const std::function<void()> confirmQuit_;
    Shutdown shutdown_;
    bool terminating_ = false;
    bool replied_ = false;
    runtime::Task<void> cleanupTask_;
    runtime::Task<void> deadlineTask_;
};

}  // namespace vantely
