#pragma once

#include <utility>

#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

// A connection's stream as its WebSocket reads it: first the bytes the HTTP
// reader had already taken in behind the upgrade request (a client may send
// its first frames in the same segment), then the stream itself. Writes go
// straight to the stream.

namespace vantely::service {

template <class Stream>
class ReadAheadStream : public boost::beast::buffered_read_stream<Stream&, boost::beast::flat_buffer> {
public:
    using boost::beast::buffered_read_stream<Stream&, boost::beast::flat_buffer>::buffered_read_stream;
};

/// The WebSocket's closing handshake ends the stream underneath.
template <class Stream, class Handler>
void async_teardown(boost::beast::role_type role, ReadAheadStream<Stream>& stream, Handler&& handler) {
    using boost::beast::async_teardown;
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace vantely::service
