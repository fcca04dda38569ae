#pragma once

#include <type_traits>

#include <boost/system/error_code.hpp>

namespace vantely::net {

/// How a QUIC connection ended other than by this side's cancel.
enum class QUICError {
    /// The peer closed the connection or reset the stream.
    peerClosed = 1,
    /// Nothing arrived within the idle timeout.
    idleTimeout,
    /// The peer broke the protocol, or the engine failed.
    protocolViolation,
    /// The socket failed or could not be set up.
    socketFailed,
};

const boost::system::error_category& quicErrorCategory();
boost::system::error_code make_error_code(QUICError error);

}  // namespace vantely::net

template <>
struct boost::system::is_error_code_enum<vantely::net::QUICError> : std::true_type {};
