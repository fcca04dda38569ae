#include "Platform/Runtime/BackgroundExecutors.hpp"

#include <boost/asio/thread_pool.hpp>

namespace vantely {
namespace {

// The pools live until the process ends: never destroyed, so no exit path
// waits on work that is still running in them.
runtime::asio::thread_pool& pool(std::size_t threads) {
    return *new runtime::asio::thread_pool(threads);
}

}  // namespace

runtime::asio::any_io_executor traversalExecutor() {
    // One thread: network work is short steps between waits, and handing
    // them between threads costs more than the steps (a wake-up per read
    // and write), so connections and their callers share one loop.
    static auto& shared = pool(1);
    return shared.get_executor();
}

runtime::asio::any_io_executor blockingWorkExecutor() {
    static auto& shared = pool(4);
    return shared.get_executor();
}

}  // namespace vantely
