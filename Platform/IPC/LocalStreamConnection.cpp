#include "Platform/IPC/LocalStreamConnection.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Net/SocketStrandOperation.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::ipc {

namespace asio = runtime::asio;
using asio::local::stream_protocol;

LocalStreamConnection::LocalStreamConnection(Socket socket)
    : strand_(socket.get_executor()), socket_(std::move(socket)), descriptor_(socket_.native_handle()) {}

std::shared_ptr<LocalStreamConnection> LocalStreamConnection::adopt(Socket socket) {
    return std::shared_ptr<LocalStreamConnection>(new LocalStreamConnection(std::move(socket)));
}

asio::awaitable<std::shared_ptr<LocalStreamConnection>> LocalStreamConnection::connect(asio::any_io_executor executor,
                                                                                       std::filesystem::path path) {
    auto connection = adopt(Socket(asio::make_strand(executor)));
    auto self = connection;
    auto connecting = [self, endpoint = stream_protocol::endpoint(path.native())]() -> asio::awaitable<void> {
        co_await self->socket_.async_connect(endpoint, asio::use_awaitable);
        self->descriptor_ = self->socket_.native_handle();
    };
    co_await connection->onStrand(connecting());
    co_return connection;
}

template <class T>
asio::awaitable<T> LocalStreamConnection::onStrand(asio::awaitable<T> operation) {
    return net::onSocketStrand(strand_, [self = shared_from_this()] { self->close(); }, closed_, std::move(operation));
}

asio::awaitable<std::optional<Bytes>> LocalStreamConnection::receive(std::size_t maximumLength) {
    auto self = shared_from_this();
    auto read = [self, maximumLength]() -> asio::awaitable<std::optional<Bytes>> {
        Bytes buffer(maximumLength);
        boost::system::error_code error;
        std::size_t count = co_await self->socket_.async_read_some(asio::buffer(buffer),
                                                                   asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::eof) co_return std::nullopt;
        if (error) throw boost::system::system_error(error);
        buffer.resize(count);
        co_return buffer;
    };
    std::optional<Bytes> received = co_await onStrand(read());
    co_return received;
}

asio::awaitable<void> LocalStreamConnection::send(std::vector<asio::const_buffer> buffers) {
    auto self = shared_from_this();
    auto write = [self, buffers = std::move(buffers)]() -> asio::awaitable<void> {
        co_await asio::async_write(self->socket_, buffers, asio::use_awaitable);
    };
    co_await onStrand(write());
}

void LocalStreamConnection::close() {
    closed_ = true;
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace vantely::ipc
