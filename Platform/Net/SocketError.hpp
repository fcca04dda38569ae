#pragma once

#include <exception>
#include <type_traits>

#include <boost/system/error_code.hpp>

#include "Platform/Runtime/CancellationToken.hpp"

// How a socket operation that failed is reported. Asio ends an operation
// with operation_aborted both when the waiting task is cancelled and when the
// socket is closed here (by a deadline or a keep-alive check, say); the two
// must stay apart, since only the first is cancellation and the second is a
// transport failure to retry. So the socket layers report the first as the
// runtime's TaskCancelled and the second as SocketError::closedLocally.

namespace vantely::net {

enum class SocketError {
    /// This side closed the socket while the operation was pending or before it began.
    closedLocally = 1,
};

const boost::system::error_category& socketErrorCategory();
boost::system::error_code make_error_code(SocketError error);

/// Rethrows the failure of a socket operation awaited by the task whose token
/// is `waiter`: TaskCancelled once the task is cancelled (whatever failed, the
/// cancellation's closing of the socket did it), SocketError::closedLocally
/// when `closedLocally` says this side closed the socket, else `failure`.
[[noreturn]] void rethrowSocketFailure(std::exception_ptr failure, const runtime::CancellationToken& waiter,
                                       bool closedLocally);

}  // namespace vantely::net

template <>
struct boost::system::is_error_code_enum<vantely::net::SocketError> : std::true_type {};
