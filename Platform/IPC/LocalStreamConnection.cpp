/*
 * Each operation takes one path: a public coroutine wraps an Asio call in a lambda, and onStrand
 * passes it to net::onSocketStrand with the strand, a callback that closes the connection, and the
 * closed_ flag. The lambdas hold a shared_ptr to the connection, so it outlives its pending work.
 * It must therefore be owned by a shared_ptr before an operation starts, which adopt ensures.
 */
#include "Platform/IPC/LocalStreamConnection.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Net/SocketStrandOperation.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::ipc {

namespace asio = runtime::asio;
using asio::local::stream_protocol;

// The strand is read from the parameter before the move, the descriptor from the member after it;
// this relies on the declaration order of the fields.
LocalStreamConnection::LocalStreamConnection(Socket socket)
    : strand_(socket.get_executor()), socket_(std::move(socket)), descriptor_(socket_.native_handle()) {}

std::shared_ptr<LocalStreamConnection> LocalStreamConnection::adopt(Socket socket) {
    return std::shared_ptr<LocalStreamConnection>(new LocalStreamConnection(std::move(socket)));
}

asio::awaitable<std::shared_ptr<LocalStreamConnection>> LocalStreamConnection::connect(asio::any_io_executor executor,
                                                                                       std::filesystem::path path) {
    Socket socket(asio::make_strand(executor));
    // Opened here, so the descriptor is known before the socket is shared.
    socket.open();
    auto connection = adopt(std::move(socket));
    auto connecting = connection->onStrand([self = connection, endpoint = stream_protocol::endpoint(path.native())](
                                               auto handler) {
        // A connect completes with an error code alone; the appended zero stands in for the byte
        // count that reads and writes deliver.
        self->socket_.async_connect(endpoint, asio::append(std::move(handler), std::size_t(0)));
    });
    co_await std::move(connecting);
    co_return connection;
}

template <class Start>
asio::awaitable<std::optional<std::size_t>> LocalStreamConnection::onStrand(Start start) {
    return net::onSocketStrand(strand_, [self = shared_from_this()] { self->close(); }, closed_, std::move(start));
}

asio::awaitable<std::optional<Bytes>> LocalStreamConnection::receive(std::size_t maximumLength) {
    Bytes buffer(maximumLength);
    auto reading = onStrand([self = shared_from_this(), &buffer](auto handler) {
        self->socket_.async_read_some(asio::buffer(buffer), std::move(handler));
    });
    std::optional<std::size_t> count = co_await std::move(reading);
    if (!count) co_return std::nullopt;
    buffer.resize(*count);
    co_return buffer;
}

asio::awaitable<void> LocalStreamConnection::send(std::vector<asio::const_buffer> buffers) {
    auto writing = onStrand([self = shared_from_this(), &buffers](auto handler) {
        asio::async_write(self->socket_, buffers, std::move(handler));
    });
    co_await std::move(writing);
}

void LocalStreamConnection::close() {
    // Set before the post, so an operation ended by this close finds the flag already raised.
    closed_ = true;
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace vantely::ipc
