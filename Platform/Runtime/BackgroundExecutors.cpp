#include "Platform/Runtime/BackgroundExecutors.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vantely {
namespace {

// The pools live until the process ends: never destroyed, so no exit path
// waits on work that is still running in them.
runtime::asio::thread_pool& pool(std::size_t threads) {
    return *new runtime::asio::thread_pool(threads);
}

/// A pool of one thread named `name` (at most 15 characters), so profiles and
/// thread lists tell the loops apart.
runtime::asio::thread_pool& namedThread(const char* name) {
    auto& shared = pool(1);
    runtime::asio::post(shared, [name] { pthread_setname_np(pthread_self(), name); });
    return shared;
}

}  // namespace

runtime::asio::any_io_executor traversalExecutor() {
    // One thread: network work is short steps between waits, and handing
    // them between threads costs more than the steps (a wake-up per read
    // and write), so connections and their callers share one loop.
    static auto& shared = namedThread("traversal");
    return shared.get_executor();
}

runtime::asio::any_io_executor quicEngineExecutor() {
    static auto& shared = namedThread("quic-engine");
    return shared.get_executor();
}

runtime::asio::any_io_executor secureTransportExecutor() {
    static auto& shared = namedThread("tls-transport");
    return shared.get_executor();
}

runtime::asio::any_io_executor blockingWorkExecutor() {
    static auto& shared = pool(4);
    return shared.get_executor();
}

}  // namespace vantely
