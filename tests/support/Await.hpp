#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "Platform/Runtime/Task.hpp"

namespace vantely::testing {

/// Runs one coroutine to its end on a private event loop and returns its
/// result (or rethrows its failure).
template <class T>
T runToEnd(boost::asio::awaitable<T> operation) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(operation), boost::asio::use_future);
    context.run();
    return future.get();
}

/// Runs `work` as a task on `executor` and waits for its result on the
/// calling thread. A task that never ends fails its test after five minutes,
/// by name, rather than holding the whole suite.
template <class T>
T awaitOn(const runtime::asio::any_io_executor& executor, runtime::asio::awaitable<T> work) {
    auto task = runtime::spawn(executor, std::move(work));
    auto result = runtime::asio::co_spawn(executor, task.value(), runtime::asio::use_future);
    if (result.wait_for(std::chrono::minutes(5)) == std::future_status::timeout) {
        std::fprintf(stderr, "awaitOn: the awaited task did not end within five minutes\n");
        std::abort();
    }
    return result.get();
}

/// One peer's processor: a thread running its own event loop, as each end
/// of a real session runs on its own machine.
class PeerThread {
public:
    PeerThread()
        : work_(boost::asio::make_work_guard(context_)), thread_([this] {
              context_.run();
              ran_.set_value();
          }) {}
    ~PeerThread() {
        work_.reset();
        thread_.join();
    }
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;
    runtime::asio::any_io_executor executor() { return context_.get_executor(); }

    /// Lets go of the loop and waits up to `limit` for it to run out of work:
    /// whether it did, which shows that nothing was left waiting on it.
    /// Nothing runs on the peer afterwards; when something still waits, the
    /// loop is stopped, so that the destructor does not wait for ever.
    bool runsDry(std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
        work_.reset();
        if (ended_.wait_for(limit) == std::future_status::ready) return true;
        context_.stop();
        return false;
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::promise<void> ran_;
    std::future<void> ended_ = ran_.get_future();
    std::thread thread_;
};

}  // namespace vantely::testing
