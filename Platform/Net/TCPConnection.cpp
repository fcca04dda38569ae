/*
 * Runs a TCP connection as coroutines that hand their socket calls to onStrand, which passes them
 * to onSocketStrand together with the strand, a closing callback and the closed_ flag. receive
 * serves its callers from a read-ahead buffer and goes to the socket only once that is drained.
 * close raises closed_ at once and leaves the closing itself to a posted handler. Both connect and
 * the loopback listener put the new socket on a fresh strand and pass it through adopt.
 */
#include "Platform/Net/TCPConnection.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/SocketStrandOperation.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net {

namespace asio = runtime::asio;
using asio::ip::tcp;

TCPConnection::TCPConnection(Socket socket) : strand_(socket.get_executor()), socket_(std::move(socket)) {
    // Taking the error code keeps the constructor from throwing for a socket that has already
    // failed; the port is then 0.
    boost::system::error_code ignored;
    localPort_ = socket_.local_endpoint(ignored).port();
    descriptor_ = socket_.native_handle();
}

std::shared_ptr<TCPConnection> TCPConnection::adopt(Socket socket) {
    // The constructor is private, which rules out make_shared, and shared ownership must exist
    // before any method calls shared_from_this.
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
    // The strand becomes the socket's own executor, which is where the constructor takes strand_
    // from.
    Socket socket(asio::make_strand(executor));
    co_await awaitForTask(socket.async_connect(endpoint, asio::use_awaitable));
    co_return adopt(std::move(socket));
}

template <class Start>
asio::awaitable<std::optional<std::size_t>> TCPConnection::onStrand(Start start) {
    return onSocketStrand(strand_, [self = shared_from_this()] { self->close(); }, closed_, std::move(start));
}

namespace {

/// Lets one write_some take all that is left, where transfer_all hands the
/// kernel at most 64 KiB a call.
std::size_t everythingLeft(const boost::system::error_code& error, std::size_t) {
    // Zero ends the composed write; any other value caps the next write_some.
    return error ? 0 : std::numeric_limits<std::size_t>::max();
}

}  // namespace

asio::awaitable<std::optional<Bytes>> TCPConnection::receive(std::size_t maximumLength) {
    // If a read brings 5000 bytes and callers ask for 2000 each, they get 2000, 2000 and 1000;
    // only the fourth call finds the cursors equal and reads again.
    if (readFrom_ == readTo_) {
        // Allocated on the first receive, so a connection that only sends never pays for it.
        if (readAhead_.empty()) readAhead_.resize(readAheadLength);
        auto reading = onStrand([self = shared_from_this()](auto handler) {
            self->socket_.async_read_some(asio::buffer(self->readAhead_), std::move(handler));
        });
        std::optional<std::size_t> count = co_await std::move(reading);
        if (!count) co_return std::nullopt;
        readFrom_ = 0;
        readTo_ = *count;
    } else if (closed_) {
        // This path skips the socket, so it must check the flag itself: bytes still buffered when
        // close() was called are not handed out.
        throw boost::system::system_error(SocketError::closedLocally);
    }
    const auto from = readAhead_.begin() + static_cast<std::ptrdiff_t>(readFrom_);
    const std::size_t count = std::min(maximumLength, readTo_ - readFrom_);
    readFrom_ += count;
    co_return Bytes(from, from + static_cast<std::ptrdiff_t>(count));
}

asio::awaitable<void> TCPConnection::send(Bytes bytes) {
    // bytes lives in this coroutine's frame, which stays in place while the write is awaited, so a
    // reference is enough.
    auto writing = onStrand([self = shared_from_this(), &bytes](auto handler) {
        asio::async_write(self->socket_, asio::buffer(bytes), everythingLeft, std::move(handler));
    });
    co_await std::move(writing);
}

asio::awaitable<void> TCPConnection::finishWrites() {
    auto shutdown = onStrand([self = shared_from_this()](auto handler) {
        boost::system::error_code error;
        self->socket_.shutdown(tcp::socket::shutdown_send, error);
        // shutdown finishes at once, so the handler is posted instead of called inline; the zero
        // fills the byte count that reads and writes report.
        asio::post(asio::append(std::move(handler), error, std::size_t(0)));
    });
    co_await std::move(shutdown);
}

void TCPConnection::close() {
    closed_ = true;
    asio::post(strand_, [self = shared_from_this()] {
        {
            // Taking the mutex makes the close wait for a bufferCounters call that is still using
            // the descriptor.
            std::lock_guard lock(self->descriptorMutex_);
            self->descriptor_ = -1;
        }
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

std::optional<TransportBufferCounters> TCPConnection::bufferCounters() const {
    if (closed_) return std::nullopt;
    // close() may come between the check above and this lock; the descriptor is then either still
    // open or already -1.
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
