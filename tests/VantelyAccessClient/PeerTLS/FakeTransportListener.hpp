/*
 * Calls from the code under test, such as start and setService, only store what they are given
 * under a mutex, and the test reads it back through the const accessors. No handler runs until the
 * test calls reportState or connect. Those two go to the strand, copy the stored handlers there
 * and call the matching one with the mutex released. A report made before start finds an empty
 * handler and does nothing.
 */
#pragma once

// A system listener the test drives: it records its service and start, and
// reports readiness, failure and incoming connections on its own strand when
// the test asks, each report returning once its handler has run.

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "Platform/Net/TransportListener.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

class FakeTransportListener : public net::TransportListener {
public:
    FakeTransportListener(const runtime::asio::any_io_executor& executor, std::uint16_t port, bool loopbackOnly)
        : strand_(runtime::asio::make_strand(executor)), port_(port), loopbackOnly_(loopbackOnly) {}

    void setService(std::optional<net::ServiceEndpoint> service) override {
        std::lock_guard lock(mutex_);
        service_ = std::move(service);
    }
    void start(Handlers handlers) override {
        std::lock_guard lock(mutex_);
        handlers_ = std::move(handlers);
        started_ = true;
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        // Only recorded: the handlers stay in place, so a test can still send a report after
        // cancellation.
        cancelled_ = true;
    }
    std::uint16_t port() const override { return port_; }

    void reportState(net::ListenerState state, boost::system::error_code error = {}) {
        // The work captures the arguments by reference, which holds only because runOn returns
        // after the work has run.
        onStrand([&] {
            auto handlers = currentHandlers();
            if (handlers.state) handlers.state(state, error);
        });
    }
    void connect(std::shared_ptr<net::SecureTransport> transport, net::HostPortEndpoint remote) {
        onStrand([&] {
            auto handlers = currentHandlers();
            // The transport is moved only when a handler is there to take it; otherwise connect
            // drops it on return.
            if (handlers.newConnection) handlers.newConnection(std::move(transport), std::move(remote));
        });
    }

    bool isStarted() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    std::optional<net::ServiceEndpoint> service() const {
        std::lock_guard lock(mutex_);
        return service_;
    }
    bool loopbackOnly() const { return loopbackOnly_; }

private:
    // Returns a copy so that a handler runs without the mutex held. A handler that called cancel
    // or setService under the lock would lock a non-recursive mutex twice.
    Handlers currentHandlers() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    template <class Work>
    void onStrand(Work work) {
        runtime::testing::runOn(strand_, std::move(work));
    }

    runtime::asio::strand<runtime::asio::any_io_executor> strand_;
    const std::uint16_t port_;
    const bool loopbackOnly_;
    mutable std::mutex mutex_;
    Handlers handlers_;
    bool started_ = false;
    bool cancelled_ = false;
    std::optional<net::ServiceEndpoint> service_;
};

}  // namespace vantely::testing
