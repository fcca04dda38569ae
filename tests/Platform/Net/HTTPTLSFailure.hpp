#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>

namespace vantely::net::http {

/// A refusal by the TLS layer: OpenSSL's verdict, or the peer hanging up mid-handshake.
inline bool isTLSFailure(const boost::system::error_code& error) {
    return error.category() == boost::asio::error::get_ssl_category() ||
           error.category() == boost::asio::ssl::error::get_stream_category();
}

}  // namespace vantely::net::http
