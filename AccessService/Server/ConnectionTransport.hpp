#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "Platform/Runtime/Asio.hpp"

// One accepted connection's byte stream (plain TCP or TLS over it), shared
// by the HTTP exchange and, after an upgrade, the WebSocket on top of it.
// Its executor is the connection's strand: every operation runs there.

namespace vantely::service {

namespace asio = runtime::asio;

using PlainStream = asio::ip::tcp::socket;
using TLSStream = asio::ssl::stream<asio::ip::tcp::socket>;

template <class Stream>
class ConnectionTransport : public std::enable_shared_from_this<ConnectionTransport<Stream>> {
public:
    ConnectionTransport(Stream stream, std::string remoteAddress)
        : stream_(std::move(stream)), remoteAddress_(std::move(remoteAddress)) {}

    Stream& stream() { return stream_; }
    asio::any_io_executor executor() { return stream_.get_executor(); }
    const std::string& remoteAddress() const { return remoteAddress_; }

    /// Closes the TCP socket on the strand, which ends every pending
    /// operation; from any thread.
    void abort() {
        asio::post(executor(), [self = this->shared_from_this()] {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(self->stream_).close(ignored);
        });
    }

private:
    Stream stream_;
    std::string remoteAddress_;
};

}  // namespace vantely::service
