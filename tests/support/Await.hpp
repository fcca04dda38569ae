#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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

}  // namespace vantely::testing
