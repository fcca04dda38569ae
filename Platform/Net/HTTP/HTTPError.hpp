#pragma once

#include <type_traits>

#include <boost/system/error_code.hpp>

// How an HTTP request of a service client fails where neither the network,
// TLS nor the HTTP parser said why. Their errors pass on with their own codes.

namespace vantely::net::http {

enum class HTTPError {
    /// Not "https", or "http" to anything but a loopback host, or no host.
    urlRefused = 1,
    /// No progress within the request timeout, or no end within the resource timeout.
    timedOut,
    /// The body went on past the limit its reader set.
    bodyTooLarge,
};

const boost::system::error_category& httpErrorCategory();
boost::system::error_code make_error_code(HTTPError error);

}  // namespace vantely::net::http

template <>
struct boost::system::is_error_code_enum<vantely::net::http::HTTPError> : std::true_type {};
