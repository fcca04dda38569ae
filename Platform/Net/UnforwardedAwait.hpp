#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/system/error_code.hpp>

#include "Platform/Runtime/Asio.hpp"

namespace vantely::net {

/// The completion token for awaiting a socket or timer operation with its
/// error as a value and without Asio's cancellation forwarding, which in
/// Asio 1.81 may touch the operation after it completed: the socket layers
/// end such waits by closing the socket (or cancelling the timer) on its
/// strand instead.
inline auto unforwarded(boost::system::error_code& error) {
    namespace asio = runtime::asio;
    return asio::redirect_error(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable), error);
}

}  // namespace vantely::net
