#include "VantelyUI/Qt/QtMainActor.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace vantely {

static_assert(boost::asio::execution::is_executor_v<QtMainActor>);

runtime::MainActor::Installation QtMainActor::install() {
    return runtime::MainActor::install(boost::asio::any_io_executor(QtMainActor()));
}

namespace {

/// An event loop of its own thread, for what is made over the Qt executor.
struct QtMainActorReactor {
    boost::asio::io_context loop{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy = boost::asio::make_work_guard(loop);
    std::thread thread{[this] { loop.run(); }};
};

}  // namespace

boost::asio::execution_context& QtMainActor::query(boost::asio::execution::context_t) const noexcept {
    // Timers and sockets made over this executor (a main-thread task's sleep
    // on the continuous clock) are serviced on the reactor's thread, and
    // their completions come back to the Qt thread. Never destroyed: strands
    // and timers made over this executor may be released by background
    // threads until the process ends.
    static auto& reactor = *new QtMainActorReactor;
    return reactor.loop;
}

}  // namespace vantely
