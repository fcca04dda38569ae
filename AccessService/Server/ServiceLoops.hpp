#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Runtime/Asio.hpp"

// The service's event loops: one io_context for each thread, run by that
// thread alone. A connection keeps to one loop for its life, so its work never
// waits for another thread to wake, and the loops share no queue: a frame
// relayed to a connection on another loop wakes that loop's thread only.

namespace vantely::service {

namespace asio = runtime::asio;

class ServiceLoops {
public:
    /// `count` loops (at least one); they wait for work until stop().
    explicit ServiceLoops(unsigned count);
    ~ServiceLoops();
    ServiceLoops(const ServiceLoops&) = delete;
    ServiceLoops& operator=(const ServiceLoops&) = delete;

    /// The first loop's executor: the server's own tasks and timers.
    asio::any_io_executor executor() const;
    /// Every loop's executor, the first one's first: where connections go in turn.
    std::vector<asio::any_io_executor> executors() const;

    /// Runs the first loop on the calling thread and the others on threads of
    /// their own; returns once stop() has ended them all.
    void run();
    /// Starts every loop on a thread of its own and returns at once; the
    /// destructor stops and joins them.
    void start();
    /// Ends every loop; from any thread.
    void stop();

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    void startOthers(std::size_t first);
    void join();

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<WorkGuard> work_;
    std::vector<std::thread> threads_;
};

}  // namespace vantely::service
