#include "Platform/Net/TCPConnection.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/SocketStrandOperation.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net {

namespace asio = runtime::asio;
using asio::ip::tcp;

TCPConnection::TCPConnection(Socket socket) : strand_(socket.get_executor()), socket_(std::move(socket)) {
    boost::system::error_code ignored;
    localPort_ = socket_.local_endpoint(ignored).port();
    descriptor_ = socket_.native_handle();
}

std::shared_ptr<TCPConnection> TCPConnection::adopt(Socket socket) {
    return std::shared_ptr<TCPConnection>(new TCPConnection(std::move(socket)));
}

namespace {

/// Awaits an Asio operation of the calling task, reporting an abort caused
/// by the task's cancellation as TaskCancelled.
template <class T>
asio::awaitable<T> awaitForTask(asio::awaitable<T> operation) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    try {
        co_return co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSocketFailure(std::move(failure), token, false);
}

}  // namespace

asio::awaitable<std::shared_ptr<TCPConnection>> TCPConnection::connect(const asio::any_io_executor& executor,
                                                                        const tcp::endpoint& endpoint) {
    Socket socket(asio::make_strand(executor));
    co_await awaitForTask(socket.async_connect(endpoint, asio::use_awaitable));
    co_return adopt(std::move(socket));
}

template <class T>
asio::awaitable<T> TCPConnection::onStrand(asio::awaitable<T> operation) {
    return onSocketStrand(strand_, [self = shared_from_this()] { self->close(); }, closed_, std::move(operation));
}

asio::awaitable<std::optional<Bytes>> TCPConnection::receive(std::size_t maximumLength) {
    auto self = shared_from_this();
    auto read = [self, maximumLength]() -> asio::awaitable<std::optional<Bytes>> {
        Bytes buffer(maximumLength);
        boost::system::error_code error;
        std::size_t count = co_await self->socket_.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::eof) co_return std::nullopt;
        if (error) throw boost::system::system_error(error);
        buffer.resize(count);
        co_return buffer;
    };
    std::optional<Bytes> received = co_await onStrand(read());
    co_return received;
}

asio::awaitable<void> TCPConnection::send(Bytes bytes) {
    auto self = shared_from_this();
    auto write = [self, bytes = std::move(bytes)]() -> asio::awaitable<void> {
        co_await asio::async_write(self->socket_, asio::buffer(bytes), asio::use_awaitable);
    };
    co_await onStrand(write());
}

asio::awaitable<void> TCPConnection::finishWrites() {
    auto self = shared_from_this();
    auto shutdown = [self]() -> asio::awaitable<void> {
        self->socket_.shutdown(tcp::socket::shutdown_send);
        co_return;
    };
    co_await onStrand(shutdown());
}

void TCPConnection::close() {
    closed_ = true;
    asio::post(strand_, [self = shared_from_this()] {
        {
            std::lock_guard lock(self->descriptorMutex_);
            self->descriptor_ = -1;
        }
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

std::optional<TransportBufferCounters> TCPConnection::bufferCounters() const {
    if (closed_) return std::nullopt;
    std::lock_guard lock(descriptorMutex_);
    return socketBufferCounters(descriptor_);
}

TCPLoopbackListener::TCPLoopbackListener(const asio::any_io_executor& executor, std::uint16_t port)
    : executor_(executor), acceptor_(executor, tcp::endpoint(asio::ip::address_v4::loopback(), port)) {
    port_ = acceptor_.local_endpoint().port();
}

asio::awaitable<std::shared_ptr<TCPConnection>> TCPLoopbackListener::accept() {
    TCPConnection::Socket socket =
        co_await awaitForTask(acceptor_.async_accept(asio::make_strand(executor_), asio::use_awaitable));
    co_return TCPConnection::adopt(std::move(socket));
}

}  // namespace vantely::net
